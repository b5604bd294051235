#pragma once

// Reading tool calls out of JSON Lines transcripts, one session at a time by the rule of the
// format its agent writes, under the privacy rule: of a line only the members on the way to a
// tool call are looked at (its "type" members, the path to the blocks, a block's "type" and
// "name"); in a call, only a Skill's "skill"/"command" and a shell call's command, which only the
// allowlist sees.

#include "agents/entire/core/text_lines.hpp"
#include "agents/entire/core/types.hpp"
#include "agents/entire/scan/tool_calls.hpp"

#include <memory>
#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>

namespace zelkor_precommit::agents::entire {

namespace detail {

inline constexpr std::string_view MCP_TOOL_PREFIX = "mcp__zelkor__";
inline constexpr std::string_view ZELKOR_SKILL_PREFIX = "zelkor-";

// Where the tool calls are in the lines of a transcript.
enum class TranscriptFormat
{
  // Claude Code, Factory AI Droid and any agent not known: "tool_use" blocks of
  // "message"."content", and a line that is itself such a block.
  claude,
  // The compact transcript that Entire writes for every agent: "tool_use" blocks of the line's
  // own "content".
  compact,
  // Codex rollout lines: a "payload" whose "type" is "function_call" or "custom_tool_call".
  codex,
  // Pi: "toolCall" blocks of "message"."content".
  pi,
};

// Member `key` of `object`; a name given twice reads as its last occurrence.
inline std::optional<simdjson::dom::element> last_member(simdjson::dom::object object,
                                                         std::string_view key) noexcept
{
  std::optional<simdjson::dom::element> found;
  // The iterator's key and value rather than whole pairs: copying a pair out costs a store
  // forwarding stall per member, on the hottest path of the scan.
  for (auto field = object.begin(); field != object.end(); ++field) {
    if (field.key() == key) {
      found = field.value();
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

// Calls `visit(block)` for every element of the array `holder`."content" that is an object whose
// "type" is `type`, in array order; no other member of an element is read before that test.
template<typename Visit>
void for_each_content_block(simdjson::dom::object holder, std::string_view type, Visit&& visit)
{
  const auto content = last_member(holder, "content");
  simdjson::dom::array blocks;
  if (!content || content->get_array().get(blocks) != simdjson::SUCCESS) {
    return;
  }
  for (const auto element : blocks) {
    simdjson::dom::object block;
    if (element.get_object().get(block) == simdjson::SUCCESS &&
        is_string_equal(last_member(block, "type"), type)) {
      visit(block);
    }
  }
}

// The tool calls of one session's lines, in the rule of its format, chosen once. Lines are
// handed over one at a time, in order; what is found merges with other sessions' findings in
// session order (ToolCalls::append).
class TranscriptScanner
{
public:
  explicit TranscriptScanner(TranscriptFormat format);
  ~TranscriptScanner();
  TranscriptScanner(TranscriptScanner&&) noexcept;
  TranscriptScanner& operator=(TranscriptScanner&&) noexcept;

  // Scans one line; an empty line or one that is not a JSON document counts nothing. At least
  // simdjson::SIMDJSON_PADDING readable bytes must follow it in memory, as TextLines keeps them,
  // so that it is parsed where it lies.
  void line(std::string_view text);

  // Scans one line as git wrote it, not yet decoded: exactly what line() finds in the line
  // decoded leniently. Only a line that may hold a tool call is parsed, and only one that is not
  // valid UTF-8 is decoded (into a buffer of the scanner's own). The same padding must follow it.
  void raw_line(std::string_view text);

  const ToolCalls& found() const noexcept { return m_found; }

private:
  // line(), telling whether the text parsed.
  bool scan(std::string_view text);
  void count_block(simdjson::dom::object block);
  void count_payload(simdjson::dom::object payload);
  void count_name(std::string_view name);
  void count_shell(std::string_view key, std::optional<std::string_view> command);
  std::optional<std::string_view> exec_command(const std::optional<simdjson::dom::element>& arguments);

  // The parsers live behind a pointer: their layout depends on how simdjson was configured
  // where it is compiled, which need not be where a scanner is made.
  struct Parsers;

  TranscriptFormat m_format;
  std::unique_ptr<Parsers> m_parsers;
  std::string m_key;
  ToolCalls m_found;
};

// The tool calls of `lines` in `format`, each line scanned by line(): for lines read from git
// (TextLinesReader, TextLines::from_text), which are decoded already, what TranscriptStream finds
// in the same text.
ToolCalls scan_lines(TranscriptFormat format, const TextLines& lines);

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
  // As in last_member: the iterator's parts, not whole pairs.
  for (auto field = object.begin(); field != object.end(); ++field) {
    const std::string_view key = field.key();
    if (key == "message") {
      message = field.value();
    } else if (key == "type") {
      type = field.value();
    }
  }
  simdjson::dom::object message_object;
  if (message && message->get_object().get(message_object) == simdjson::SUCCESS) {
    detail::for_each_content_block(message_object, "tool_use", visit);
  }
  if (detail::is_string_equal(type, "tool_use")) {
    visit(object);
  }
}

} // namespace zelkor_precommit::agents::entire
