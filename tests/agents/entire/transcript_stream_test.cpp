// The streaming scan (pieces of any size, split into lines, only lines that may hold a call
// parsed, raw bytes decoded only where a line needs it) against the whole-text path.

#include "agents/entire/scan/transcript_stream.hpp"
#include "support/whole_text.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace zelkor_precommit::agents::entire;
using detail::TranscriptFormat;

namespace {

// What a scan found, comparable as a whole.
struct Found
{
  std::vector<std::pair<std::string, std::int64_t>> breakdown;
  std::vector<std::string> skills;
  std::vector<std::string> zelkor_skills;

  bool operator==(const Found&) const = default;
};

Found found_of(const detail::ToolCalls& calls)
{
  return { calls.breakdown.entries(), calls.skills.names(), calls.zelkor_skills.names() };
}

// The whole-text path: the part after `skip` line feeds, decoded and split as git output, every
// line parsed.
Found scan_whole(std::string text, TranscriptFormat format, std::size_t skip)
{
  const TextLines lines = TextLines::from_lines(zelkor_test::whole_text_lines(std::move(text), skip));
  detail::TranscriptScanner scanner(format);
  for (const auto line : lines.lines()) {
    scanner.line(line);
  }
  return found_of(scanner.found());
}

Found scan_streaming(std::string_view text, TranscriptFormat format, std::size_t skip, std::mt19937& rng)
{
  detail::TranscriptStream stream(format, skip);
  // Mostly small pieces, so that line ends, CR LF pairs, marks and UTF-8 sequences are cut.
  while (!text.empty()) {
    const std::size_t most = rng() % 4 == 0 ? 4096 : 9;
    const std::size_t size = std::min<std::size_t>(rng() % (most + 1), text.size());
    stream.feed(text.substr(0, size));
    text.remove_prefix(size);
  }
  return found_of(stream.finish());
}

// Lines of every format and of none: calls with names, skills and shell commands; a type spelled
// with escapes; results and text; broken JSON.
const std::vector<std::string> k_lines = {
  R"({"type":"assistant","message":{"content":[{"type":"text","text":"ok"},{"type":"tool_use","name":"Read","input":{}}]}})",
  R"({"type":"tool_use","name":"Edit"})",
  R"({"type":"tool\u005fuse","name":"Esc\u0061ped"})",
  R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"zelkor auth login --no-browser"}}]}})",
  R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Skill","input":{"skill":"zelkor-review"}}]}})",
  R"({"type":"tool_use","name":"mcp__zelkor__add_memory"})",
  R"({"v":1,"type":"assistant","content":[{"type":"tool_use","name":"Grep","input":{}}]})",
  R"({"type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"zelkor status\"}"}})",
  R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","input":"x"}})",
  R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c","output":"done"}})",
  R"({"type":"message","message":{"role":"assistant","content":[{"type":"toolCall","name":"read"}]}})",
  R"({"type":"user","message":{"content":[{"tool_use_id":"t","type":"tool_result","content":"a\tb\nc"}]}})",
  R"({"type":"progress","data":{"output":"\u001b[32mok\u001b[0m"},"toolUseID":"t"})",
  R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"the tool_use of toolCall"}]}})",
  R"({"type":"tool_use","name":"Read")",
  "not json at all",
  "",
  "   ",
};

// Invalid UTF-8 that a lenient decoding replaces: a lone continuation byte, a cut sequence, a
// surrogate, a byte that is never UTF-8.
const std::vector<std::string> k_invalid = { "\x80", "\xc3", "\xed\xa0\x80", "\xff" };

std::string random_text(std::mt19937& rng)
{
  static const char* const k_ends[] = { "\n", "\n", "\n", "\r\n", "\r" };
  std::string text = rng() % 4 == 0 ? " \r\n" : "";
  const std::size_t count = rng() % 14;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = k_lines[rng() % k_lines.size()];
    if (!line.empty() && rng() % 4 == 0) {
      // Inside a name or a text the line parses once decoded; elsewhere it stays broken.
      const std::size_t quote = line.find("\"", rng() % line.size());
      const std::size_t at = quote == std::string::npos || rng() % 3 == 0 ? rng() % line.size() : quote + 1;
      line.insert(at, k_invalid[rng() % k_invalid.size()]);
    }
    text += line + k_ends[rng() % std::size(k_ends)];
  }
  if (rng() % 2 == 0 && !text.empty()) {
    text.pop_back();
  }
  return text + (rng() % 4 == 0 ? "\n  \n" : "");
}

} // namespace

TEST(TranscriptStream, FindsWhatTheWholeTextPathFinds)
{
  std::mt19937 rng(20260105);
  // A name that is not UTF-8 is read decoded, as the whole text is; a line broken outside its
  // strings stays broken.
  const std::string fixed = "{\"type\":\"tool_use\",\"name\":\"Re\xff"
                            "ad\"}\r\n{\"type\":\xc3\"tool_use\"}";
  const Found decoded = scan_streaming(fixed, TranscriptFormat::claude, 0, rng);
  EXPECT_EQ(decoded, scan_whole(fixed, TranscriptFormat::claude, 0));
  EXPECT_EQ(decoded.breakdown,
            (std::vector<std::pair<std::string, std::int64_t>>{ { "Re\xef\xbf\xbd"
                                                                  "ad",
                                                                  1 } }));

  std::size_t calls = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string text = random_text(rng);
    const auto format = static_cast<TranscriptFormat>(round % 4);
    const std::size_t skip = rng() % 3 == 0 ? rng() % 8 : 0;
    SCOPED_TRACE(testing::Message() << "round " << round << ", format " << round % 4 << ", skip " << skip
                                    << ", text " << testing::PrintToString(text));
    const Found whole = scan_whole(text, format, skip);
    ASSERT_EQ(scan_streaming(text, format, skip, rng), whole);
    for (const auto& entry : whole.breakdown) {
      calls += static_cast<std::size_t>(entry.second);
    }
  }
  // The texts are no trivial case: they hold many calls.
  EXPECT_GT(calls, 500u);
}
