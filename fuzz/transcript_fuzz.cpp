// Transcript text, as git would hand it over, into the per-session scan of the telemetry reader,
// in every transcript format.
//
// The input is up to four sessions, separated by a line holding only "---". It is scanned four
// times, session i in format (i + round) mod 4 of claude, compact, codex, pi, one scanner per
// session and the findings merged in session order, as the reader merges a checkpoint's sessions.
//
// Properties, each round: the histogram's values sum to the number of counted tool calls,
// counted here a second time with nlohmann::json and the rules of each format; it has at most 51
// keys; every key is "Skill", "Bash", "other", a tool name seen in the input, "zelkor:mcp:" + the
// rest of such a name, or "zelkor:cli:" + a member of the known subcommand set; below the cap it
// is exactly the histogram counted here, in order. A line that adds a call holds one of the bytes
// "tool_use", "toolCall", "function_call", "custom_tool_call" (quotes included) or a \u escape,
// so that a byte filter for them loses no call, and the reader's filter keeps exactly the lines
// holding them. Each session's text fed in pieces (sizes drawn from the input) to the streaming
// scan finds exactly what the scan of its whole text's lines finds.
//
// The reader accepts exactly what simdjson accepts, so the second count takes a line (and a Codex
// call's arguments text) only when simdjson accepts it too: simdjson is the stricter parser (it
// refuses integers beyond 64 bits and a leading byte-order mark, which nlohmann::json takes), and
// both skip such a line. Should simdjson accept a text that nlohmann::json rejects, the line
// cannot be counted a second time and is left out of the reader's input as well.

#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/scan/line_filter.hpp"
#include "agents/entire/scan/subcommand_allowlist.hpp"
#include "agents/entire/scan/transcript.hpp"
#include "agents/entire/scan/transcript_stream.hpp"
#include "cli/commands.hpp"
#include "fuzz_check.hpp"

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <simdjson.h>
#include <string>
#include <utility>
#include <vector>

namespace entire = zelkor_precommit::agents::entire;
using entire::detail::TranscriptFormat;
using nlohmann::json;

namespace {

constexpr std::string_view MCP_TOOL_PREFIX = "mcp__zelkor__";
constexpr std::array<TranscriptFormat, 4> k_formats = { TranscriptFormat::claude,
                                                        TranscriptFormat::compact,
                                                        TranscriptFormat::codex,
                                                        TranscriptFormat::pi };

bool simdjson_accepts(std::string_view text)
{
  static simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  simdjson::dom::element element;
  return parser.parse(padded).get(element) == simdjson::SUCCESS;
}

const json* member(const json& object, const char* name)
{
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool is_string_equal(const json* value, std::string_view text)
{
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

const std::string* string_member(const json& object, const char* name)
{
  const json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The arguments text of a Codex exec_command call in `entry`, when the line has that shape.
const std::string* exec_command_arguments(const json& entry)
{
  const json* payload = member(entry, "payload");
  if (payload == nullptr || !payload->is_object()) {
    return nullptr;
  }
  const json* type = member(*payload, "type");
  if (!is_string_equal(type, "function_call") && !is_string_equal(type, "custom_tool_call")) {
    return nullptr;
  }
  return is_string_equal(member(*payload, "name"), "exec_command") ? string_member(*payload, "arguments")
                                                                   : nullptr;
}

// The histogram the rules give, in first-increment order, and the names seen.
struct Expected
{
  std::vector<std::pair<std::string, std::int64_t>> counts;
  std::map<std::string, std::size_t> index;
  std::set<std::string> names;
  std::int64_t total = 0;

  void add(const std::string& key)
  {
    auto [it, inserted] = index.emplace(key, counts.size());
    if (inserted) {
      counts.emplace_back(key, 0);
    }
    ++counts[it->second].second;
    ++total;
  }

  // A call of a tool named `name` without a command to look at.
  void add_name(const std::string& name)
  {
    if (name.empty()) {
      return;
    }
    names.insert(name);
    if (name.starts_with(MCP_TOOL_PREFIX)) {
      if (name.size() > MCP_TOOL_PREFIX.size()) {
        add("zelkor:mcp:" + name.substr(MCP_TOOL_PREFIX.size()));
      }
    } else {
      add(name);
    }
  }

  // A shell call counted under `key` unless `command` runs an allowlisted subcommand.
  void add_shell(const std::string& key, std::optional<std::string_view> command)
  {
    names.insert(key);
    const auto sub = entire::_extract_zelkor_subcommand(command);
    add(sub ? "zelkor:cli:" + std::string(*sub) : key);
  }
};

void count_block(const json& block, Expected& expected)
{
  const std::string* name = string_member(block, "name");
  if (name == nullptr) {
    return;
  }
  if (*name == "Bash") {
    std::optional<std::string_view> command;
    if (const json* input = member(block, "input"); input != nullptr && input->is_object()) {
      if (const std::string* value = string_member(*input, "command")) {
        command = *value;
      }
    }
    expected.add_shell("Bash", command);
  } else {
    // Skill counts under its own name; its skill names are checked by the reader's own tests.
    expected.add_name(*name);
  }
}

void count_blocks(const json* holder, std::string_view type, Expected& expected)
{
  if (holder == nullptr || !holder->is_object()) {
    return;
  }
  const json* content = member(*holder, "content");
  if (content == nullptr || !content->is_array()) {
    return;
  }
  for (const json& block : *content) {
    if (block.is_object() && is_string_equal(member(block, "type"), type)) {
      if (type == "toolCall") {
        if (const std::string* name = string_member(block, "name")) {
          expected.add_name(*name);
        }
      } else {
        count_block(block, expected);
      }
    }
  }
}

void count_codex(const json& entry, Expected& expected)
{
  const json* payload = member(entry, "payload");
  if (payload == nullptr || !payload->is_object()) {
    return;
  }
  const json* type = member(*payload, "type");
  if (!is_string_equal(type, "function_call") && !is_string_equal(type, "custom_tool_call")) {
    return;
  }
  const std::string* name = string_member(*payload, "name");
  if (name == nullptr) {
    return;
  }
  if (*name != "exec_command") {
    expected.add_name(*name);
    return;
  }
  std::optional<std::string_view> command;
  std::optional<json> arguments;
  if (const std::string* text = exec_command_arguments(entry); text != nullptr && simdjson_accepts(*text)) {
    arguments = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (arguments->is_object()) {
      if (const std::string* cmd = string_member(*arguments, "cmd")) {
        command = *cmd;
      }
    }
  }
  expected.add_shell("exec_command", command);
}

void count_line(const json& entry, TranscriptFormat format, Expected& expected)
{
  if (!entry.is_object()) {
    return;
  }
  switch (format) {
    case TranscriptFormat::claude:
      count_blocks(member(entry, "message"), "tool_use", expected);
      if (is_string_equal(member(entry, "type"), "tool_use")) {
        count_block(entry, expected);
      }
      break;
    case TranscriptFormat::compact:
      count_blocks(&entry, "tool_use", expected);
      break;
    case TranscriptFormat::codex:
      count_codex(entry, expected);
      break;
    case TranscriptFormat::pi:
      count_blocks(member(entry, "message"), "toolCall", expected);
      break;
  }
}

bool is_key_allowed(const std::string& key, const Expected& expected)
{
  if (key == "Skill" || key == "Bash" || key == "other" || expected.names.contains(key)) {
    return true;
  }
  if (key.starts_with("zelkor:cli:")) {
    return entire::_known_zelkor_subcommands().contains(std::string_view(key).substr(11));
  }
  if (key.starts_with("zelkor:mcp:")) {
    return expected.names.contains(std::string(MCP_TOOL_PREFIX) + key.substr(11));
  }
  return false;
}

bool may_hold_tool_call(std::string_view line)
{
  for (const std::string_view bytes :
       { R"("tool_use")", R"("toolCall")", R"("function_call")", R"("custom_tool_call")", R"(\u)" }) {
    if (line.find(bytes) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::int64_t calls_of(const entire::detail::ToolCalls& found)
{
  std::int64_t calls = 0;
  for (const auto& entry : found.breakdown.entries()) {
    calls += entry.second;
  }
  return calls;
}

// A session's text, its lines as the reader gets them, and each one parsed for the second count
// (null for a line no parser takes).
struct Session
{
  std::string_view text;
  entire::TextLines lines;
  std::vector<json> parsed;
};

Session read_session(std::string_view text)
{
  Session session{ text, entire::TextLines::from_text(std::string(text)), {} };
  std::vector<std::string> kept;
  bool dropped = false;
  for (const std::string_view line : session.lines.lines()) {
    json entry;
    if (!line.empty() && simdjson_accepts(line)) {
      entry = json::parse(line, nullptr, /*allow_exceptions=*/false);
      const std::string* arguments = entry.is_discarded() ? nullptr : exec_command_arguments(entry);
      if (entry.is_discarded() ||
          (arguments != nullptr && simdjson_accepts(*arguments) &&
           json::parse(*arguments, nullptr, /*allow_exceptions=*/false).is_discarded())) {
        dropped = true;
        continue;
      }
    }
    kept.emplace_back(line);
    session.parsed.push_back(std::move(entry));
  }
  if (dropped) {
    session.lines = entire::TextLines::from_lines(kept);
  }
  return session;
}

bool same_calls(const entire::detail::ToolCalls& a, const entire::detail::ToolCalls& b)
{
  return a.breakdown.entries() == b.breakdown.entries() && a.skills.names() == b.skills.names() &&
         a.zelkor_skills.names() == b.zelkor_skills.names();
}

// The session's whole text in `format`: every line of it scanned, and the text streamed in pieces
// of 0 to 2^(cuts % 8) bytes from a small generator seeded by `cuts`, into a line buffer that
// starts small, so that it grows.
void check_streaming(const Session& session, TranscriptFormat format, unsigned cuts)
{
  const entire::TextLines lines = entire::TextLines::from_text(std::string(session.text));
  entire::detail::TranscriptScanner whole(format);
  for (const std::string_view line : lines.lines()) {
    whole.line(line);
  }
  entire::detail::TranscriptStream stream(format, 0, 1 + cuts % 256);
  std::string_view rest = session.text;
  unsigned state = cuts * 2654435761u + 1;
  const unsigned largest = 1u << (cuts % 8);
  while (!rest.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t size = std::min<std::size_t>((state >> 16) % (largest + 1), rest.size());
    stream.feed(rest.substr(0, size));
    rest.remove_prefix(size);
  }
  FUZZ_CHECK(same_calls(stream.finish(), whole.found()),
             "the streaming scan finds what the whole text holds");
}

void check_round(const std::vector<Session>& sessions, std::size_t round)
{
  Expected expected;
  entire::detail::ToolCalls found;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const TranscriptFormat format = k_formats[(i + round) % k_formats.size()];
    entire::detail::TranscriptScanner scanner(format);
    const auto& lines = sessions[i].lines.lines();
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const std::int64_t before = calls_of(scanner.found());
      scanner.line(lines[n]);
      FUZZ_CHECK(calls_of(scanner.found()) == before || may_hold_tool_call(lines[n]),
                 "a line that adds a call holds a byte sequence the line filter keeps");
      FUZZ_CHECK(entire::detail::may_hold_tool_call(lines[n]) == may_hold_tool_call(lines[n]),
                 "the line filter keeps exactly the lines holding a mark");
      count_line(sessions[i].parsed[n], format, expected);
    }
    found.append(scanner.found());
    check_streaming(sessions[i], format, static_cast<unsigned>(round * 31 + i + sessions[i].text.size()));
  }

  const entire::TranscriptSummary summary = found.summary();
  const std::set<std::string> skills(summary.skills_used.begin(), summary.skills_used.end());
  FUZZ_CHECK(skills.size() == summary.skills_used.size(), "skills are distinct");
  if (summary.zelkor_tool_usage) {
    const auto& used = (*summary.zelkor_tool_usage)["skills"];
    FUZZ_CHECK(used.is_array() && !used.empty(), "zelkor tool usage lists skills");
    for (const auto& skill : used) {
      const auto& name = skill.get_ref<const std::string&>();
      FUZZ_CHECK(name.starts_with("zelkor-") && skills.contains(name), "zelkor skills are used skills");
    }
  }
  if (expected.total == 0) {
    FUZZ_CHECK(!summary.tool_breakdown && skills.empty(), "no counted call gives no histogram and no skill");
    return;
  }
  FUZZ_CHECK(summary.tool_breakdown && summary.tool_breakdown->is_object(), "counted calls give a histogram");
  const auto& histogram = *summary.tool_breakdown;
  FUZZ_CHECK(histogram.size() <= entire::detail::HISTOGRAM_KEY_CAP + 1, "at most 51 keys");
  std::int64_t sum = 0;
  for (const auto& [key, value] : histogram.items()) {
    FUZZ_CHECK(value.is_number_integer() && value.get<std::int64_t>() > 0, "counts are positive integers");
    sum += value.get<std::int64_t>();
    FUZZ_CHECK(is_key_allowed(key, expected), "key built from a tool name or an allowlisted subcommand");
  }
  FUZZ_CHECK(sum == expected.total, "values sum to the counted calls");
  if (expected.counts.size() <= entire::detail::HISTOGRAM_KEY_CAP) {
    FUZZ_CHECK(histogram.size() == expected.counts.size(), "below the cap every key is kept");
    std::size_t i = 0;
    for (const auto& [key, value] : histogram.items()) {
      FUZZ_CHECK(key == expected.counts[i].first, "keys in first-increment order across sessions");
      FUZZ_CHECK(value.get<std::int64_t>() == expected.counts[i].second, "count of a key");
      ++i;
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  zelkor_precommit::cli::install_command_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  std::vector<Session> sessions;
  for (const std::string_view text : zelkor_fuzz::split_documents(zelkor_fuzz::as_text(data, size), 4)) {
    sessions.push_back(read_session(text));
  }
  for (std::size_t round = 0; round < k_formats.size(); ++round) {
    check_round(sessions, round);
  }
  return 0;
}
