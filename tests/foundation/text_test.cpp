/*
 * Checks the small text helpers on short literals, with attention to bytes outside ASCII, empty
 * arguments and replacements that contain the searched text.
 */
#include "foundation/text.hpp"

#include <gtest/gtest.h>
#include <string>

namespace foundation = zelkor_precommit::foundation;

TEST(Text, StripRemovesAsciiWhitespaceOnly)
{
  EXPECT_EQ(foundation::strip(" \t\r\n\v\fa b\n "), "a b");
  EXPECT_EQ(foundation::strip("   "), "");
  // A no-break space is not ASCII whitespace.
  EXPECT_EQ(foundation::strip("\xC2\xA0x"), "\xC2\xA0x");
  EXPECT_EQ(foundation::strip_trailing("https://a.example//", '/'), "https://a.example");
  EXPECT_EQ(foundation::strip_trailing("///", '/'), "");
}

TEST(Text, ControlCharactersOfBothRanges)
{
  EXPECT_TRUE(foundation::is_ascii_control('\x1b'));
  EXPECT_TRUE(foundation::is_ascii_control('\x7f'));
  EXPECT_FALSE(foundation::is_ascii_control(' '));
  // As a signed char this byte is negative, so a plain "less than space" comparison would wrongly
  // take it for a control character.
  EXPECT_FALSE(foundation::is_ascii_control('\xC2'));
  // The literal is split because a "b" straight after \x9B would be read as another hex digit. The
  // bytes are a, C2, 9B, b, C2, A0, C2 at indexes 0 to 6, so index 1 starts U+009B.
  const std::string text = "a\xC2\x9B"
                           "b\xC2\xA0\xC2";
  EXPECT_TRUE(foundation::is_c1_control_at(text, 1));
  EXPECT_FALSE(foundation::is_c1_control_at(text, 0));
  EXPECT_FALSE(foundation::is_c1_control_at(text, 4)); // U+00A0 is no control
  EXPECT_FALSE(foundation::is_c1_control_at(text, 6)); // a lead byte at the very end
}

TEST(Text, ReplaceAllDoesNotRescanWhatItWrote)
{
  EXPECT_EQ(foundation::replace_all("key=abc abcabc", "abc", "***"), "key=*** ******");
  // The replacement holds the searched text: each original occurrence is replaced once.
  EXPECT_EQ(foundation::replace_all("aa", "a", "aa"), "aaaa");
  // An empty search text would match at every position; the text comes back unchanged instead.
  EXPECT_EQ(foundation::replace_all("text", "", "x"), "text");
}

TEST(Text, EditDistanceCountsASwapAsOneStep)
{
  // "abc" to "ca" costs 3, not 2: a swapped pair cannot be edited again, so swapping "ca" to "ac"
  // and then inserting "b" between the two is not counted as a route.
  const struct
  {
    const char* a;
    const char* b;
    std::size_t distance;
  } cases[] = {
    { "telemetr", "telemetry", 1 }, { "logut", "logout", 1 }, { "auht", "auth", 1 }, { "--jsn", "--json", 1 },
    { "status", "state", 2 },       { "", "mcp", 3 },         { "same", "same", 0 }, { "abc", "ca", 3 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(foundation::edit_distance(c.a, c.b), c.distance);
    // The distance must not depend on which word comes first.
    EXPECT_EQ(foundation::edit_distance(c.b, c.a), c.distance);
  }
}
