/*
 * Checks the UTF-8 helpers from three sides: strict decoding of one character, lenient decoding of
 * whole texts, and counting and cutting by code points. Strict decoding flags ill-formed bytes,
 * while lenient decoding turns them into replacement characters and keeps everything else, NUL
 * bytes included.
 */
#include "foundation/utf8.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace foundation = zelkor_precommit::foundation;

TEST(Utf8, StrictDecodingReadsWellFormedCharactersAndRefusesTheRest)
{
  // For a refused sequence the expected code point is the raw first byte and the length is 1,
  // whatever follows, so a caller that advances by `length` always moves on.
  struct Case
  {
    std::string text;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  const std::vector<Case> cases = {
    { "A", U'A', 1, true },
    { "\xC3\xA9", U'\u00E9', 2, true },
    { "\xE2\x82\xAC", U'\u20AC', 3, true },
    { "\xF0\x9F\x98\x80", U'\U0001F600', 4, true },
    { "\xC0\x80", 0xC0, 1, false },         // overlong
    { "\xED\xA0\x80", 0xED, 1, false },     // encoded surrogate
    { "\xF4\x90\x80\x80", 0xF4, 1, false }, // beyond U+10FFFF
    { "\xE2\x82", 0xE2, 1, false },         // truncated
    { "\x80", 0x80, 1, false },             // a continuation byte alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const foundation::Utf8Char read = foundation::decode_utf8_at(c.text, 0);
    EXPECT_EQ(read.code_point, c.code_point);
    EXPECT_EQ(read.length, c.length);
    EXPECT_EQ(read.valid, c.valid);
    // Each text is either one whole character or ill-formed, so the validity of the first read is
    // that of the whole text.
    EXPECT_EQ(foundation::is_valid_utf8(c.text), c.valid);
  }
}

TEST(Utf8, LenientDecodingReplacesEachMaximalIllFormedSubpart)
{
  // The three bytes of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  // A cut-off but so far correct start, such as F0 9F 98, becomes one replacement. In ED A0 80 the
  // second byte can never follow ED, so no two bytes belong together and each gets its own, three
  // in all; F4 90 80 80 gives four in the same way.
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
    EXPECT_EQ(foundation::decode_utf8_lenient(input), expected);
  }
}

TEST(Utf8, CodePointsAreCountedAndCut)
{
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"; // a é € 😀 z
  EXPECT_EQ(foundation::utf8_length(text), 5u);
  EXPECT_EQ(foundation::utf8_length(""), 0u);
  EXPECT_EQ(foundation::utf8_prefix_bytes(text, 0), 0u);
  // The characters take 1, 2, 3, 4 and 1 bytes, so two of them end at byte 3 and four at byte 10.
  // A count beyond the text's five yields its full size.
  EXPECT_EQ(foundation::utf8_prefix_bytes(text, 2), 3u);
  EXPECT_EQ(foundation::utf8_prefix_bytes(text, 4), 10u);
  EXPECT_EQ(foundation::utf8_prefix_bytes(text, 99), text.size());
}
