#include "host/terminal.hpp"

#include <gtest/gtest.h>
#include <string>

using zelkor_precommit::terminal::printable;

// Text a peer chose cannot steer the terminal: each control character (C0, DEL, C1) becomes one
// "?", everything else stays byte for byte.
TEST(Terminal, PrintableReplacesEveryControlCharacter)
{
  struct Case
  {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
    { "plain text", "plain text" },
    { "\x1b[31mred\x1b[0m", "?[31mred?[0m" },
    { "\x1b]0;title\x07", "?]0;title?" },
    { "tab\tline\nreturn\r", "tab?line?return?" },
    { std::string("nul") + '\0' + "del\x7f", "nul?del?" },
    { "csi \xc2\x9b"
      "31m, nel \xc2\x85",
      "csi ?31m, nel ?" },
    { "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa8 \xf0\x9f\x98\x80",
      "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa8 \xf0\x9f\x98\x80" },
    { "", "" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(printable(c.text), c.shown);
  }
}
