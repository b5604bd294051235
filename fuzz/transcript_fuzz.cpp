// Transcript text, as git would hand it over, into the one-pass scan of the telemetry reader.
//
// Properties: the histogram's values sum to the number of counted tool-use blocks, counted here
// a second time with nlohmann::json and the counting rules; it has at most 51 keys; every key is
// "Skill", "Bash", "other", a tool name seen in the input, "zelkor:mcp:" + the rest of such a
// name, or "zelkor:cli:" + a member of the known subcommand set; below the cap it is exactly the
// histogram counted here.
//
// The reader accepts exactly what simdjson accepts, so the second count takes a line only when
// simdjson accepts it too: simdjson is the stricter parser (it refuses integers beyond 64 bits
// and a leading byte-order mark, which nlohmann::json takes), and both skip such a line. Should
// simdjson accept a line that nlohmann::json rejects, that line cannot be counted a second time
// and is left out of the reader's input as well.

#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/subcommand_allowlist.hpp"
#include "agents/entire/transcript.hpp"
#include "cli/commands.hpp"
#include "fuzz_check.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <simdjson.h>
#include <string>
#include <utility>
#include <vector>

namespace entire = zelkor_precommit::agents::entire;
using nlohmann::json;

namespace {

constexpr std::string_view MCP_TOOL_PREFIX = "mcp__zelkor__";

bool simdjson_accepts(std::string_view line)
{
  static simdjson::dom::parser parser;
  const simdjson::padded_string padded(line);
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
};

void count_block(const json& block, Expected& expected)
{
  const json* name = member(block, "name");
  if (name == nullptr || !name->is_string()) {
    return;
  }
  const auto& text = name->get_ref<const std::string&>();
  if (text.empty()) {
    return;
  }
  expected.names.insert(text);
  if (text == "Skill") {
    expected.add("Skill");
  } else if (text.starts_with(MCP_TOOL_PREFIX)) {
    if (text.size() > MCP_TOOL_PREFIX.size()) {
      expected.add("zelkor:mcp:" + text.substr(MCP_TOOL_PREFIX.size()));
    }
  } else if (text == "Bash") {
    std::optional<std::string_view> command;
    const json* input = member(block, "input");
    if (input != nullptr && input->is_object()) {
      if (const json* value = member(*input, "command"); value != nullptr && value->is_string()) {
        command = value->get_ref<const std::string&>();
      }
    }
    const auto sub = entire::_extract_zelkor_subcommand(command);
    expected.add(sub ? "zelkor:cli:" + std::string(*sub) : std::string("Bash"));
  } else {
    expected.add(text);
  }
}

void count_line(const json& entry, Expected& expected)
{
  if (!entry.is_object()) {
    return;
  }
  if (const json* message = member(entry, "message"); message != nullptr && message->is_object()) {
    if (const json* content = member(*message, "content"); content != nullptr && content->is_array()) {
      for (const json& block : *content) {
        if (block.is_object() && is_string_equal(member(block, "type"), "tool_use")) {
          count_block(block, expected);
        }
      }
    }
  }
  if (is_string_equal(member(entry, "type"), "tool_use")) {
    count_block(entry, expected);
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  zelkor_precommit::cli::install_command_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  entire::TextLines lines = entire::TextLines::from_text(std::string(zelkor_fuzz::as_text(data, size)));

  Expected expected;
  std::vector<std::string> kept;
  bool dropped = false;
  for (const std::string_view line : lines.lines()) {
    if (!line.empty() && simdjson_accepts(line)) {
      const json entry = json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (entry.is_discarded()) {
        dropped = true;
        continue;
      }
      count_line(entry, expected);
    }
    kept.emplace_back(line);
  }
  if (dropped) {
    lines = entire::TextLines::from_lines(kept);
  }

  const entire::TranscriptSummary summary = entire::EntireAdapter::_parse_transcript(lines);

  if (expected.total == 0) {
    FUZZ_CHECK(!summary.tool_breakdown, "no counted block gives no histogram");
  } else {
    FUZZ_CHECK(summary.tool_breakdown && summary.tool_breakdown->is_object(),
               "counted blocks give a histogram");
    const auto& histogram = *summary.tool_breakdown;
    FUZZ_CHECK(histogram.size() <= entire::detail::HISTOGRAM_KEY_CAP + 1, "at most 51 keys");
    std::int64_t sum = 0;
    for (const auto& [key, value] : histogram.items()) {
      FUZZ_CHECK(value.is_number_integer() && value.get<std::int64_t>() > 0, "counts are positive integers");
      sum += value.get<std::int64_t>();
      FUZZ_CHECK(is_key_allowed(key, expected), "key built from a tool name or an allowlisted subcommand");
    }
    FUZZ_CHECK(sum == expected.total, "values sum to the counted tool-use blocks");
    if (expected.counts.size() <= entire::detail::HISTOGRAM_KEY_CAP) {
      FUZZ_CHECK(histogram.size() == expected.counts.size(), "below the cap every key is kept");
      std::size_t i = 0;
      for (const auto& [key, value] : histogram.items()) {
        FUZZ_CHECK(key == expected.counts[i].first, "keys in first-increment order");
        FUZZ_CHECK(value.get<std::int64_t>() == expected.counts[i].second, "count of a key");
        ++i;
      }
    }
  }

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
  return 0;
}
