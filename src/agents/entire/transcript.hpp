#pragma once

// Reading tool calls out of JSON Lines transcripts, under the privacy rule: only "type",
// "message", "content", a tool-use block's "type", "name" and "input", and in "input" a Skill's
// "skill"/"command" or a Bash "command" (handed to the allowlist only) are ever looked at.

#include "agents/entire/checkpoint_metadata.hpp"
#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/read_context.hpp"
#include "host/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelkor_precommit::agents::entire {

namespace detail {

inline constexpr std::size_t HISTOGRAM_KEY_CAP = 50;
inline constexpr std::string_view MCP_TOOL_PREFIX = "mcp__zelkor__";
inline constexpr std::string_view ZELKOR_SKILL_PREFIX = "zelkor-";

// Member `key` of `object`; a name given twice reads as its last occurrence.
inline std::optional<simdjson::dom::element> last_member(simdjson::dom::object object,
                                                         std::string_view key) noexcept
{
  std::optional<simdjson::dom::element> found;
  for (const auto field : object) {
    if (field.key == key) {
      found = field.value;
    }
  }
  return found;
}

inline bool is_string_equal(const std::optional<simdjson::dom::element>& value,
                            std::string_view text) noexcept
{
  std::string_view s;
  return value && value->get_string().get(s) == simdjson::SUCCESS && s == text;
}

// The JSON value model's "set" test on a parsed value.
bool is_truthy(simdjson::dom::element value) noexcept;

// This commit's part of every transcript of `checkpoint` (whose metadata has been read), sessions
// in manifest order; absent when none could be read. Warns when the manifest lists transcripts
// of which none is readable.
std::optional<TextLines> read_transcript_lines(ReadContext& context, const Checkpoint& checkpoint);

// EntireAdapter::_parse_transcript.
TranscriptSummary parse_transcript(const TextLines& lines);

} // namespace detail

// Calls `visit(block)` for every tool-use block of one parsed transcript line: the blocks of
// "message"."content" in array order, then the line itself when it is a tool-use block. Nothing
// is collected; a block's other members are read only after its "type" has let it through.
template<typename Visit>
void _iter_tool_use_blocks(simdjson::dom::element entry, Visit&& visit)
{
  simdjson::dom::object object;
  if (entry.get_object().get(object) != simdjson::SUCCESS) {
    return;
  }
  std::optional<simdjson::dom::element> message;
  std::optional<simdjson::dom::element> type;
  for (const auto field : object) {
    if (field.key == "message") {
      message = field.value;
    } else if (field.key == "type") {
      type = field.value;
    }
  }
  simdjson::dom::object message_object;
  if (message && message->get_object().get(message_object) == simdjson::SUCCESS) {
    const auto content = detail::last_member(message_object, "content");
    simdjson::dom::array blocks;
    if (content && content->get_array().get(blocks) == simdjson::SUCCESS) {
      for (const auto element : blocks) {
        simdjson::dom::object block;
        if (element.get_object().get(block) == simdjson::SUCCESS &&
            detail::is_string_equal(detail::last_member(block, "type"), "tool_use")) {
          visit(block);
        }
      }
    }
  }
  if (detail::is_string_equal(type, "tool_use")) {
    visit(object);
  }
}

// A map from key to count in which a key takes its place at its first increment.
class Counter
{
public:
  void add(std::string_view key, std::int64_t count = 1);
  bool empty() const noexcept { return m_entries.empty(); }
  std::size_t size() const noexcept { return m_entries.size(); }
  const std::vector<std::pair<std::string, std::int64_t>>& entries() const noexcept { return m_entries; }

private:
  struct Hash
  {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> m_index;
  std::vector<std::pair<std::string, std::int64_t>> m_entries;
};

// The counter as a JSON object: whole when it has at most HISTOGRAM_KEY_CAP keys, else its 50
// most common keys (count descending, ties in first-insertion order) with the rest folded into
// "other" (added to a kept tool named "other"). The values always sum to the counter's total.
Json _cap_histogram(const Counter& counter);

} // namespace zelkor_precommit::agents::entire
