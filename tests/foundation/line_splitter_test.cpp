#include "foundation/line_splitter.hpp"
#include "support/split_pieces.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace foundation = zelkor_precommit::foundation;
using foundation::LineSplitterOptions;
using zelkor_test::split_pieces;

namespace {

using Lines = std::vector<std::string>;

} // namespace

// The rules on small cases, each line end cut between pieces where it hurts most.
TEST(LineSplitter, LineEndsAcrossPieces)
{
  struct Case
  {
    std::vector<std::string_view> pieces;
    std::size_t skip;
    bool strip;
    Lines lines;
  };
  const Case cases[] = {
    { { "a\r", "\nb" }, 0, false, { "a", "b" } },
    { { "a\r", "", "\nb\r", "\r" }, 0, false, { "a", "b", "" } },
    { { "a\r", "b\r\n", "\n" }, 0, false, { "a", "b", "" } },
    { { "a", "\n\n", "b" }, 0, false, { "a", "", "b" } },
    { {}, 0, false, {} },
    // The start offset counts raw line feeds: that of a CR LF does, a lone CR does not.
    { { "l0\r", "\nl1\rl2\nl3\n" }, 1, false, { "l1", "l2", "l3" } },
    { { "l0\r\nl1\rl2", "\nl3" }, 2, false, { "l3" } },
    { { "l0\n" }, 5, false, {} },
    // The whole text's whitespace goes, a line's own only at the text's two ends.
    { { " \r", "\n a ", "\n b \n", " \t\r" }, 0, true, { "a ", " b" } },
    { { "  ", "\r\n\t" }, 0, true, { "" } },
    { {}, 0, true, { "" } },
    { { "x\n", "\n  y" }, 1, true, { "y" } },
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto piece : c.pieces) {
      joined += piece;
    }
    SCOPED_TRACE(testing::PrintToString(joined) + (c.strip ? ", stripped" : ""));
    EXPECT_EQ(split_pieces(c.pieces, { .padding = 8, .skip_line_feeds = c.skip, .strip = c.strip }), c.lines);
  }
}

// A line far longer than the buffer, fed in small pieces between short lines, arrives whole.
TEST(LineSplitter, LongLineGrowsTheBuffer)
{
  const std::string long_line(3 * 1024 * 1024 + 7, 'z');
  const std::string text = "first\n" + long_line + "\r\nlast";
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < text.size(); at += 1000) {
    pieces.push_back(std::string_view(text).substr(at, 1000));
  }
  const Lines lines = split_pieces(pieces, { .padding = 64, .initial_capacity = 256 });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_TRUE(lines[1] == long_line);
  EXPECT_EQ(lines[2], "last");
}
