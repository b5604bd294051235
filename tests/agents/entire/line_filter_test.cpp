#include "agents/entire/scan/line_filter.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace zelkor_precommit::agents::entire;

namespace {

bool holds_a_mark(std::string_view line)
{
  for (const auto mark : detail::TOOL_CALL_MARKS) {
    if (line.find(mark) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

} // namespace

TEST(LineFilter, ExactlyTheLinesHoldingAMark)
{
  struct Case
  {
    std::string line;
    bool holds;
  };
  const std::vector<Case> cases = {
    { R"({"type":"tool_use"})", true },
    { R"("toolCall")", true },
    { R"(x"function_call")", true },
    { R"("custom_tool_call")", true },
    { R"(\u)", true },
    { R"("a\\u")", true },
    { R"({"tool_use_id":"t"})", false },
    { R"({"type":"function_call_output"})", false },
    { R"({"type":"custom_tool_call_output"})", false },
    { R"("tool_use)", false },
    { R"(tool_use")", false },
    { R"("ToolCall")", false },
    { R"(\U0041)", false },
    { "", false },
    // A mark across the 16-byte windows the filter reads, and at the very end.
    { std::string(13, ' ') + R"("tool_use")", true },
    { std::string(29, 'x') + R"("toolCall")", true },
    { std::string(31, 'x') + R"(\u)", true },
    { std::string(40, 'l') + "_u", false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(detail::may_hold_tool_call(c.line), c.holds);
  }

  // Random lines built of the marks' bytes and pieces of them, against the definition.
  std::mt19937 rng(7);
  const std::string alphabet = R"(\u"tool_useCalfnc_imsx )";
  for (int round = 0; round < 100000; ++round) {
    std::string line;
    const std::size_t size = rng() % 70;
    while (line.size() < size) {
      if (rng() % 6 == 0) {
        const auto mark = detail::TOOL_CALL_MARKS[rng() % detail::TOOL_CALL_MARKS.size()];
        line += mark.substr(rng() % 3, mark.size() - rng() % 3);
      } else {
        line += alphabet[rng() % alphabet.size()];
      }
    }
    ASSERT_EQ(detail::may_hold_tool_call(line), holds_a_mark(line)) << line;
  }
}

// The line is a view into a larger buffer (a chunk of a transcript): a mark that only the bytes
// around it complete is not in the line, wherever the window falls.
TEST(LineFilter, ReadsNoByteOutsideTheLine)
{
  for (const auto mark : detail::TOOL_CALL_MARKS) {
    for (std::size_t lead = 0; lead < 40; ++lead) {
      const std::string buffer = std::string(lead, 'x') + std::string(mark) + std::string(20, 'x');
      SCOPED_TRACE(buffer);
      const std::string_view whole(buffer);
      const std::size_t end = lead + mark.size();
      EXPECT_TRUE(detail::may_hold_tool_call(whole.substr(0, end)));
      EXPECT_FALSE(detail::may_hold_tool_call(whole.substr(0, end - 1)));
      EXPECT_FALSE(detail::may_hold_tool_call(whole.substr(lead + 1)));
    }
  }
}
