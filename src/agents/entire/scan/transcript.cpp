#include "agents/entire/scan/transcript.hpp"

#include "agents/entire/scan/line_filter.hpp"
#include "agents/entire/scan/subcommand_allowlist.hpp"

namespace zelkor_precommit::agents::entire {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

std::optional<std::string_view> string_of(const std::optional<element>& value)
{
  std::string_view s;
  if (value && value->get_string().get(s) == simdjson::SUCCESS) {
    return s;
  }
  return std::nullopt;
}

std::optional<object> object_of(const std::optional<element>& value)
{
  object o;
  if (value && value->get_object().get(o) == simdjson::SUCCESS) {
    return o;
  }
  return std::nullopt;
}

} // namespace

namespace detail {

bool is_truthy(element value) noexcept
{
  switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return false;
    case simdjson::dom::element_type::BOOL:
      return value.get_bool().value_unsafe();
    case simdjson::dom::element_type::INT64:
      return value.get_int64().value_unsafe() != 0;
    case simdjson::dom::element_type::UINT64:
      return value.get_uint64().value_unsafe() != 0;
    case simdjson::dom::element_type::DOUBLE:
      return value.get_double().value_unsafe() != 0.0;
    case simdjson::dom::element_type::STRING:
      return !value.get_string().value_unsafe().empty();
    case simdjson::dom::element_type::ARRAY:
      return value.get_array().value_unsafe().size() != 0;
    case simdjson::dom::element_type::OBJECT:
      return value.get_object().value_unsafe().size() != 0;
  }
  return false;
}

static_assert(TextLines::padding >= simdjson::SIMDJSON_PADDING);

struct TranscriptScanner::Parsers
{
  simdjson::dom::parser line;
  // The JSON text inside a Codex call's arguments gets a parser of its own, so that the line's
  // values stay valid while it is read.
  simdjson::dom::parser arguments;
  std::string arguments_text;
  // A raw line that is not valid UTF-8, decoded.
  std::string decoded;
};

TranscriptScanner::TranscriptScanner(TranscriptFormat format)
  : m_format(format)
  , m_parsers(std::make_unique<Parsers>())
{
}

TranscriptScanner::~TranscriptScanner() = default;
TranscriptScanner::TranscriptScanner(TranscriptScanner&&) noexcept = default;
TranscriptScanner& TranscriptScanner::operator=(TranscriptScanner&&) noexcept = default;

void TranscriptScanner::line(std::string_view text)
{
  scan(text);
}

void TranscriptScanner::raw_line(std::string_view text)
{
  if (!may_hold_tool_call(text) || scan(text)) {
    return;
  }
  // The parse validates UTF-8 too; only a line it refused for that reads differently decoded.
  // Decoding touches no ASCII byte, so the decoded line holds the same marks.
  if (simdjson::validate_utf8(text.data(), text.size())) {
    return;
  }
  std::string& decoded = m_parsers->decoded;
  decoded = decode_utf8_lenient(std::string(text));
  decoded.reserve(decoded.size() + simdjson::SIMDJSON_PADDING);
  scan(decoded);
}

// Everything this calls is inlined into it: every line goes through here, and left alone the
// compiler calls out for each step of the walk over a line's members, which costs the scan 4 %.
[[gnu::flatten]] bool TranscriptScanner::scan(std::string_view text)
{
  if (text.empty()) {
    return true;
  }
  element entry;
  // The DOM parse validates the whole line; a line it rejects is skipped.
  if (m_parsers->line.parse(text.data(), text.size(), /*realloc_if_needed=*/false).get(entry) !=
      simdjson::SUCCESS) {
    return false;
  }
  const auto visit = [this](object block) { count_block(block); };
  if (m_format == TranscriptFormat::claude) {
    _iter_tool_use_blocks(entry, visit);
    return true;
  }
  object line_object;
  if (entry.get_object().get(line_object) != simdjson::SUCCESS) {
    return true;
  }
  switch (m_format) {
    case TranscriptFormat::compact:
      for_each_content_block(line_object, "tool_use", visit);
      break;
    case TranscriptFormat::codex:
      if (const auto payload = object_of(last_member(line_object, "payload"))) {
        count_payload(*payload);
      }
      break;
    case TranscriptFormat::pi:
      if (const auto message = object_of(last_member(line_object, "message"))) {
        for_each_content_block(*message, "toolCall", [this](object block) {
          if (const auto name = string_of(last_member(block, "name"))) {
            count_name(*name);
          }
        });
      }
      break;
    case TranscriptFormat::claude:
      break;
  }
  return true;
}

void TranscriptScanner::count_block(object block)
{
  // A missing or non-string name is no name: the call is not counted.
  const auto name = string_of(last_member(block, "name"));
  if (!name) {
    return;
  }
  if (*name == "Skill") {
    if (const auto input = object_of(last_member(block, "input"))) {
      auto skill_name = last_member(*input, "skill");
      if (!skill_name || !is_truthy(*skill_name)) {
        skill_name = last_member(*input, "command");
      }
      if (const auto skill = string_of(skill_name)) {
        m_found.skills.add(*skill);
        if (skill->starts_with(ZELKOR_SKILL_PREFIX)) {
          m_found.zelkor_skills.add(*skill);
        }
      }
    }
    m_found.breakdown.add("Skill");
  } else if (*name == "Bash") {
    const auto input = object_of(last_member(block, "input"));
    count_shell("Bash", input ? string_of(last_member(*input, "command")) : std::nullopt);
  } else {
    count_name(*name);
  }
}

void TranscriptScanner::count_payload(object payload)
{
  const auto type = string_of(last_member(payload, "type"));
  if (type != "function_call" && type != "custom_tool_call") {
    return;
  }
  const auto name = string_of(last_member(payload, "name"));
  if (!name) {
    return;
  }
  if (*name == "exec_command") {
    count_shell("exec_command", exec_command(last_member(payload, "arguments")));
  } else {
    count_name(*name);
  }
}

void TranscriptScanner::count_name(std::string_view name)
{
  if (name.starts_with(MCP_TOOL_PREFIX)) {
    const auto tool = name.substr(MCP_TOOL_PREFIX.size());
    if (tool.empty()) {
      return;
    }
    m_key.assign(ZELKOR_MCP_PREFIX).append(tool);
    m_found.breakdown.add(m_key);
  } else if (!name.empty()) {
    m_found.breakdown.add(name);
  }
}

void TranscriptScanner::count_shell(std::string_view key, std::optional<std::string_view> command)
{
  // The command is handed to the allowlist and nothing else; only a known subcommand name can
  // come back.
  if (const auto subcommand = _extract_zelkor_subcommand(command)) {
    m_key.assign(ZELKOR_CLI_PREFIX).append(*subcommand);
    m_found.breakdown.add(m_key);
  } else {
    m_found.breakdown.add(key);
  }
}

std::optional<std::string_view> TranscriptScanner::exec_command(const std::optional<element>& arguments)
{
  // The arguments are a JSON text; it is parsed only to take "cmd", and nothing else of it is
  // looked at.
  const auto text = string_of(arguments);
  if (!text) {
    return std::nullopt;
  }
  std::string& copy = m_parsers->arguments_text;
  copy.reserve(text->size() + simdjson::SIMDJSON_PADDING);
  copy.assign(*text);
  element parsed;
  if (m_parsers->arguments.parse(copy.data(), copy.size(), /*realloc_if_needed=*/false).get(parsed) !=
      simdjson::SUCCESS) {
    return std::nullopt;
  }
  const auto members = object_of(parsed);
  return members ? string_of(last_member(*members, "cmd")) : std::nullopt;
}

ToolCalls scan_lines(TranscriptFormat format, const TextLines& lines)
{
  TranscriptScanner scanner(format);
  for (const std::string_view line : lines.lines()) {
    scanner.line(line);
  }
  return scanner.found();
}

} // namespace detail

} // namespace zelkor_precommit::agents::entire
