#include "agents/entire/text_lines.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit::agents::entire;

TEST(TextLines, LenientUtf8ReplacesEachMaximalIllFormedSubpart)
{
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
    { "plain", "plain" },
    { "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" },
    { "a\xFF"
      "b",
      "a" + r + "b" },
    { "a\xC0\x80"
      "b",
      "a" + r + r + "b" },         // overlong
    { "\xED\xA0\x80", r + r + r }, // encoded surrogate
    { "\xF0\x9F\x98", r },         // truncated at the end
    { "\xE2\x82"
      "A",
      r + "A" },                           // truncated before ASCII
    { "\xF4\x90\x80\x80", r + r + r + r }, // beyond U+10FFFF
    { std::string("nul\0ok", 6), std::string("nul\0ok", 6) },
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(decode_utf8_lenient(input), expected);
  }
}

TEST(TextLines, LinesStayValidWhenMovedAndAppended)
{
  // Short lines live in short buffers; moving must not move their bytes from under the views.
  auto all = TextLines::from_lines({ "a", "bb" });
  all.append(TextLines::from_text("c\r\nd"));
  const TextLines moved = std::move(all);
  EXPECT_EQ(moved.to_strings(), (std::vector<std::string>{ "a", "bb", "c", "d" }));
}
