/*
 * Gathers the transcript lines that belong to a checkpoint and counts the tool calls in them.
 * Reading picks the text of each listed session, or the first readable numbered file when there is
 * no listing, and drops the lines before this commit's part. Parsing then takes one JSON line at a
 * time, gives each tool-use block a histogram key and collects skill names on the side. The
 * histogram is capped at the end, so the summary stays bounded in keys however many tools a
 * transcript names.
 */
#include "agents/entire/transcript.hpp"

#include "agents/entire/git_access.hpp"
#include "agents/entire/session_transcript.hpp"
#include "agents/entire/subcommand_allowlist.hpp"
#include "host/agents/base.hpp"
#include "host/log.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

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

// Distinct names in order of first appearance.
class OrderedNames
{
public:
  void add(std::string_view name)
  {
    // The set answers whether a name is known without building a string from the view; the vector
    // keeps the order that take() hands out.
    if (m_seen.find(name) == m_seen.end()) {
      m_names.emplace_back(name);
      m_seen.emplace(m_names.back());
    }
  }
  bool empty() const { return m_names.empty(); }
  std::vector<std::string> take() { return std::move(m_names); }

private:
  struct Hash
  {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> m_names;
  std::unordered_set<std::string, Hash, std::equal_to<>> m_seen;
};

} // namespace

namespace detail {

bool is_truthy(element value) noexcept
{
  // Each value_unsafe() is reached only under the matching type, so none of them can hold an
  // error.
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

} // namespace detail

void Counter::add(std::string_view key, std::int64_t count)
{
  if (auto it = m_index.find(key); it != m_index.end()) {
    auto& value = m_entries[it->second].second;
    value = base::saturating_add(value, count);
    return;
  }
  m_entries.emplace_back(std::string(key), count);
  // The index stores a position rather than a pointer, since the entries move when their vector
  // grows.
  m_index.emplace(m_entries.back().first, m_entries.size() - 1);
}

Json _cap_histogram(const Counter& counter)
{
  const auto& entries = counter.entries();
  Json kept = Json::object();
  if (entries.size() <= detail::HISTOGRAM_KEY_CAP) {
    for (const auto& [key, count] : entries) {
      kept[key] = count;
    }
    return kept;
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{ 0 });
  // `order` starts in insertion order and the sort is stable, so keys with equal counts keep that
  // order and the choice at the cap is repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].second > entries[b].second;
  });
  for (std::size_t i = 0; i < detail::HISTOGRAM_KEY_CAP; ++i) {
    const auto& [key, count] = entries[order[i]];
    kept[key] = count;
  }
  // The remainder is summed directly rather than as total minus kept, so that it stays exact
  // when the total itself would saturate.
  std::int64_t other = 0;
  for (std::size_t i = detail::HISTOGRAM_KEY_CAP; i < order.size(); ++i) {
    other = base::saturating_add(other, entries[order[i]].second);
  }
  if (other > 0) {
    // A tool may itself be called "other". If it was kept with 7 and the remainder is 3, the entry
    // becomes 10 instead of being overwritten with 3.
    const std::int64_t already = kept.contains("other") ? kept["other"].get<std::int64_t>() : 0;
    kept["other"] = base::saturating_add(already, other);
  }
  return kept;
}

namespace detail {

std::optional<TextLines> read_transcript_lines(ReadContext& context, const Checkpoint& checkpoint)
{
  if (checkpoint.listed) {
    TextLines all_lines;
    std::int64_t listed = 0;
    std::int64_t read = 0;
    for (const Session& session : checkpoint.sessions) {
      const auto path = _session_path(checkpoint.entry(session), "transcript");
      if (!path || path->empty()) {
        continue;
      }
      // Sessions without a transcript path are not counted as listed, so they alone never cause
      // the warning below.
      ++listed;
      auto text = read_transcript(context, checkpoint.roots[session.root].rev, *path);
      if (!text) {
        continue;
      }
      ++read;
      // The transcript holds the whole session; this commit's part begins at the line the
      // session's metadata names, and only that part is counted, as its token counts are.
      drop_leading_lines(*text, transcript_start(session.metadata ? &*session.metadata : nullptr));
      // from_text strips blank lines from the start, which would shift the line numbers, so the
      // leading lines are dropped from the raw text before it.
      all_lines.append(TextLines::from_text(std::move(*text)));
    }
    if (listed > 0 && read == 0) {
      static const auto logger = log::get_logger("zelkor_precommit.agents.entire");
      log::warning(*logger,
                   "Entire manifest listed %d transcript(s) but none were readable for checkpoint %s",
                   { listed, std::string_view(checkpoint.id) });
    }
    if (all_lines.empty()) {
      return std::nullopt;
    }
    return all_lines;
  }

  if (!checkpoint.found()) {
    return std::nullopt;
  }
  const CheckpointRoot& root = checkpoint.roots.front();
  // The two places are alternatives: the first one that can be read is the whole result, and
  // nothing is joined.
  for (std::size_t index = 0; index < 2; ++index) {
    if (auto text = read_transcript(context, root.rev, root.at(std::to_string(index) + "/full.jsonl"))) {
      // The start line belongs to the one session the older metadata describes; a text found under
      // the other index is kept whole.
      if (checkpoint.older_metadata && checkpoint.older_index == index) {
        drop_leading_lines(*text, transcript_start(&*checkpoint.older_metadata));
      }
      return TextLines::from_text(std::move(*text));
    }
  }
  return std::nullopt;
}

} // namespace detail

// Parsing below runs without a copy and may read this many bytes past the end of a line, so a
// smaller padding would let it leave the buffer.
static_assert(TextLines::padding >= simdjson::SIMDJSON_PADDING);

TranscriptSummary detail::parse_transcript(const TextLines& lines)
{
  OrderedNames skills_used;
  OrderedNames zelkor_skills;
  Counter breakdown;
  std::string key;
  // One parser serves all lines, and each parse overwrites the last document. Names are therefore
  // copied into `key` or the name lists before the next line is parsed.
  simdjson::dom::parser parser;

  const auto count_block = [&](object block) {
    // A missing or non-string name is no name; it matches nothing below.
    const auto name_value = string_of(detail::last_member(block, "name"));
    const bool is_string = name_value.has_value();
    const std::string_view name = is_string ? *name_value : std::string_view();
    if (is_string && name == "Skill") {
      // The call is counted under "Skill" even when no skill name can be read from its input.
      key = "Skill";
      object input;
      if (const auto inp = detail::last_member(block, "input");
          inp && inp->get_object().get(input) == simdjson::SUCCESS) {
        auto skill_name = detail::last_member(input, "skill");
        // "command" is consulted only when "skill" is missing or falsy, such as null or "". A
        // truthy value that is not a string, say 5, blocks the fallback and gives no name.
        if (!skill_name || !detail::is_truthy(*skill_name)) {
          skill_name = detail::last_member(input, "command");
        }
        if (const auto skill = string_of(skill_name)) {
          skills_used.add(*skill);
          if (skill->starts_with(detail::ZELKOR_SKILL_PREFIX)) {
            zelkor_skills.add(*skill);
          }
        }
      }
    } else if (is_string && name.starts_with(detail::MCP_TOOL_PREFIX)) {
      const auto tool = name.substr(detail::MCP_TOOL_PREFIX.size());
      // The bare prefix names no tool, so the block is left out of the histogram altogether.
      if (tool.empty()) {
        return;
      }
      key.assign(ZELKOR_MCP_PREFIX).append(tool);
    } else if (is_string && name == "Bash") {
      std::optional<std::string_view> subcommand;
      object input;
      if (const auto inp = detail::last_member(block, "input");
          inp && inp->get_object().get(input) == simdjson::SUCCESS) {
        // The command is handed to the allowlist and nothing else; only a known subcommand
        // name can come back.
        subcommand = _extract_zelkor_subcommand(string_of(detail::last_member(input, "command")));
      }
      if (subcommand) {
        key.assign(ZELKOR_CLI_PREFIX).append(*subcommand);
      } else {
        // A command without a known subcommand is counted by tool name alone, so none of its text
        // reaches the summary.
        key = "Bash";
      }
    } else if (is_string && !name.empty()) {
      // Other tools keep their own name as the key, including those of MCP servers with a
      // different prefix.
      key.assign(name);
    } else {
      return;
    }
    breakdown.add(key);
  };

  for (const std::string_view line : lines.lines()) {
    if (line.empty()) {
      continue;
    }
    element entry;
    // The DOM parse validates the whole line; a line it rejects is skipped. TextLines pads every
    // line, so it is parsed where it lies, without a copy.
    if (parser.parse(line.data(), line.size(), /*realloc_if_needed=*/false).get(entry) != simdjson::SUCCESS) {
      continue;
    }
    _iter_tool_use_blocks(entry, count_block);
  }

  TranscriptSummary summary;
  if (!zelkor_skills.empty()) {
    // Both optional fields stay unset when nothing was found, rather than holding an empty object;
    // `skills_used` is assigned either way and may be empty.
    Json usage = Json::object();
    usage["skills"] = zelkor_skills.take();
    summary.zelkor_tool_usage = std::move(usage);
  }
  if (!breakdown.empty()) {
    summary.tool_breakdown = _cap_histogram(breakdown);
  }
  summary.skills_used = skills_used.take();
  return summary;
}

} // namespace zelkor_precommit::agents::entire
