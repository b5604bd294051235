/*
 * Runs percent_encode over a table of texts and kept characters, covering punctuation, a NUL byte
 * and multi-byte characters.
 */
#include "foundation/percent_encode.hpp"

#include <gtest/gtest.h>
#include <string>

using zelkor_precommit::foundation::percent_encode;

TEST(PercentEncode, KeepsLettersDigitsAndWhatIsAskedEncodesTheRest)
{
  struct Case
  {
    // A std::string rather than a C string, so that the case with an embedded NUL reaches the
    // encoder whole and comes out as "nul%00del%7F".
    std::string text;
    std::string keep;
    std::string encoded;
  };
  const Case cases[] = {
    { "", "", "" },
    { "AZaz09", "", "AZaz09" },
    { "a-b.c_d~e", "", "a%2Db%2Ec%5Fd%7Ee" },
    { "a-b.c_d~e", "-._~", "a-b.c_d~e" },
    { "a b/c?d=e&f#g%h+", "-", "a%20b%2Fc%3Fd%3De%26f%23g%25h%2B" },
    { std::string("nul") + '\0' + "del\x7f", "", "nul%00del%7F" },
    // Every byte of a multi-byte character, even one named in `keep`.
    { "caf\xc3\xa9 \xf0\x9f\x98\x80", "\xc3\xa9", "caf%C3%A9%20%F0%9F%98%80" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(percent_encode(c.text, c.keep), c.encoded);
  }
}
