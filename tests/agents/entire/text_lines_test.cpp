#include "agents/entire/core/text_lines.hpp"
#include "support/split_pieces.hpp"
#include "support/whole_text.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace zelkor_precommit::agents::entire;
using zelkor_precommit::foundation::LineSplitterOptions;
using zelkor_test::split_pieces;
using zelkor_test::whole_text_lines;

namespace {

using Lines = std::vector<std::string>;

// Every line with its end, as a plain reader of normalized text sees them.
Lines raw_lines(std::string text, std::size_t skip)
{
  zelkor_test::drop_leading_lines(text, skip);
  normalize_line_ends(text);
  Lines lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    lines.push_back(text.substr(from, nl - from));
  }
  if (from < text.size()) {
    lines.push_back(text.substr(from));
  }
  return lines;
}

// Text of the kinds transcripts hold and break with: line ends of every kind, blank and
// whitespace-only lines, ill-formed and valid UTF-8, JSON and terminal escapes, NUL, long lines.
std::string random_line_text(std::mt19937& rng)
{
  static const std::vector<std::string> fragments = {
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})",
    R"({"type":"user","text":"caf\u00e9 \ud83d\ude00 \\ \" \n"})",
    "x",
    "hello world",
    "\n",
    "\n",
    "\n",
    "\r",
    "\r\n",
    "\n\n",
    " ",
    "\t",
    "\v\f",
    "\xff",
    "\xc3",
    "\xe2\x82",
    "\xed\xa0\x80",
    "\xc0\xaf",
    "\xf4\x90\x80\x80",
    "\xc3\xa9",
    "\xe2\x82\xac",
    "\xf0\x9f\x98\x80",
    "\x1b[31m",
    std::string(1, '\0'),
  };
  std::string text;
  const int count = static_cast<int>(rng() % 120);
  for (int i = 0; i < count; ++i) {
    if (rng() % 2000 == 0) {
      text.append(rng() % 100'000, 'y');
    } else {
      text += fragments[rng() % fragments.size()];
    }
  }
  return text;
}

// `text` cut at arbitrary places, empty pieces included.
std::vector<std::string_view> random_pieces(std::string_view text, std::mt19937& rng)
{
  const std::size_t most[] = { 1, 3, 17, 4096, text.size() + 1 };
  const std::size_t largest = most[rng() % std::size(most)];
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = std::min<std::size_t>(rng() % (largest + 1), text.size() - at);
    pieces.push_back(text.substr(at, size));
    at += size;
  }
  return pieces;
}

std::size_t line_feeds(const std::string& text)
{
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST(TextLines, LinesStayValidWhenMovedAndAppended)
{
  // Short lines live in short buffers; moving must not move their bytes from under the views.
  auto all = TextLines::from_lines({ "a", "bb" });
  all.append(TextLines::from_text("c\r\nd"));
  const TextLines moved = std::move(all);
  EXPECT_EQ(moved.to_strings(), (std::vector<std::string>{ "a", "bb", "c", "d" }));
}

// The streaming path against the whole-text one on random texts, cut at random places: the
// same lines in the same number, with and without a start offset, whatever the buffer's size.
TEST(LineSplitter, MatchesTheWholeTextPath)
{
  std::mt19937 rng(20251206);
  for (int round = 0; round < 500; ++round) {
    const std::string text = random_line_text(rng);
    const std::size_t skips[] = { 0, rng() % (line_feeds(text) + 3) };
    const std::size_t skip = skips[rng() % 2];
    const std::size_t paddings[] = { 0, 1, 64 };
    const std::size_t capacities[] = { 1, 16, 64 * 1024 };
    for (int cut = 0; cut < 2; ++cut) {
      const auto pieces = random_pieces(text, rng);
      LineSplitterOptions options{ .padding = paddings[rng() % 3],
                                   .skip_line_feeds = skip,
                                   .initial_capacity = capacities[rng() % 3] };
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(pieces.size()) +
                   " pieces, skip " + std::to_string(skip));
      EXPECT_EQ(split_pieces(pieces, options), raw_lines(text, skip));
      options.strip = true;
      EXPECT_EQ(split_pieces(pieces, options, true), whole_text_lines(text, skip));
      // The kept lines of the same pieces, and of the whole text at once.
      TextLinesReader reader(skip, options.initial_capacity);
      for (const auto& piece : pieces) {
        reader.feed(piece);
      }
      const TextLines kept = reader.finish();
      EXPECT_EQ(kept.to_strings(), whole_text_lines(text, skip));
      if (skip == 0) {
        EXPECT_EQ(TextLines::from_text(text).to_strings(), whole_text_lines(text));
      }
    }
  }
}
