#include "host/log.hpp"
#include "host/terminal.hpp"

#include <gtest/gtest.h>

using zelkor_precommit::log::format_printf;
using zelkor_precommit::log::quoted_literal;

TEST(FormatPrintf, Placeholders)
{
  EXPECT_EQ(format_printf("listed %d transcript(s) for %s", { std::int64_t{ 3 }, std::string_view("ab12") }),
            "listed 3 transcript(s) for ab12");
  EXPECT_EQ(format_printf("version %r may", { std::string_view("1.0.2") }), "version '1.0.2' may");
  // A placeholder left without an argument stays as written and is no error.
  EXPECT_EQ(format_printf("100%% of %s and %s", { std::string_view("x") }), "100% of x and %s");
  EXPECT_EQ(format_printf("trailing %", {}), "trailing %");
}

TEST(QuotedLiteral, ChoosesQuotesAndEscapes)
{
  EXPECT_EQ(quoted_literal("abc"), "'abc'");
  EXPECT_EQ(quoted_literal("it's"), "\"it's\"");
  EXPECT_EQ(quoted_literal("it's \"x\""), "'it\\'s \"x\"'");
  EXPECT_EQ(quoted_literal("a\\b\nc"), "'a\\\\b\\nc'");
  EXPECT_EQ(quoted_literal(std::string_view("\x01", 1)), "'\\x01'");
  EXPECT_EQ(quoted_literal("a\u202eb\u2069c"), "'a\\u202eb\\u2069c'");
}

// Every character that acts on a terminal or reorders a line becomes "?", each as one; its
// neighbours in Unicode, and a sequence cut short at the end, stay as they are.
TEST(Printable, ReplacesControlAndBidirectionalFormattingCharacters)
{
  const struct
  {
    std::string text;
    std::string shown;
  } cases[] = {
    { "plain é ✓", "plain é ✓" },
    { "a\x1b[2Jb\x07\x7f", "a?[2Jb??" },
    { "\xc2\x9b"
      "2J\xc2\x80\xc2\x9f\xc2\xa0",
      "?2J??\xc2\xa0" },
    { "\u202a\u202b\u202c\u202d\u202e|\u2066\u2067\u2068\u2069", "?????|????" },
    { "\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a" },
    { "id\xe2\x80", "id\xe2\x80" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zelkor_precommit::terminal::printable(c.text), c.shown);
    EXPECT_EQ(zelkor_precommit::terminal::is_printable(c.text), c.text == c.shown);
  }
}

TEST(FormatPrintf, ControlCharactersOfArgumentsNeverReachTheTerminal)
{
  // A checkpoint id from a commit trailer, with an escape sequence, a bell and a C1 CSI.
  const std::string_view hostile = "ab\x1b[31mRED\x07\xc2\x9b"
                                   "2J";
  EXPECT_EQ(format_printf("checkpoint %s", { hostile }), "checkpoint ab?[31mRED??2J");
  // %r shows the two bytes C2 9B as the one character they encode, \x9b; %s gives one '?' for the
  // pair.
  EXPECT_EQ(format_printf("version %r", { hostile }), "version 'ab\\x1b[31mRED\\x07\\x9b2J'");
}
