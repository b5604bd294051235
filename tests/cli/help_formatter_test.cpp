#include "cli/help_formatter.hpp"

#include <gtest/gtest.h>
#include <string>

using zelkor_precommit::cli::wrap_text;

// Lines of at most the width in columns (code points), counted from the first line's column;
// continuation lines indented, the text's own line breaks kept.
TEST(HelpFormatter, WrapTextBreaksAtBlanksWithinTheWidth)
{
  struct Case
  {
    std::string text;
    std::size_t width;
    std::size_t first_column;
    std::size_t indent;
    std::string wrapped;
  };
  const Case cases[] = {
    { "one two three", 9, 0, 0, "one two\nthree" },
    { "ab cd", 5, 0, 0, "ab cd" },
    { "ab cd", 6, 3, 0, "ab\ncd" },
    { "aa bb cc", 5, 0, 2, "aa bb\n  cc" },
    { "a verylongword b", 5, 0, 2, "a\n  verylongword\n  b" },
    { "a\nb", 80, 0, 4, "a\n    b" },
    { "a   b ", 80, 0, 0, "a b" },
    { "h\xc3\xa9\xc3\xa9 ab", 6, 0, 0, "h\xc3\xa9\xc3\xa9 ab" },
    { "", 10, 0, 0, "" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " in " + std::to_string(c.width));
    EXPECT_EQ(wrap_text(c.text, c.width, c.first_column, c.indent), c.wrapped);
  }
}
