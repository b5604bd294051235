// A transcript read with a cut: what the lines from the cut hold, the lines counted, the window's
// emptiness and the hash of the bytes before the cut, however the text arrives in pieces.

#include "agents/entire/scan/transcript_cut.hpp"
#include "support/checkpoint_repo.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit::agents::entire;
using zelkor_test::tool_line;

namespace {

struct Expected
{
  // Number of line ends that begin before the cut, which is also the zero-based index of the first
  // line handed to the scanner.
  std::size_t cut_line = 0;
  std::size_t lines = 0;
  // Stays true until a line at or after the window's start holds something other than whitespace.
  bool window_empty = true;
  // Tool counts of two readings: [0] includes the line at cut_line, [1] starts with the line after
  // it.
  std::vector<std::vector<std::pair<std::string, std::int64_t>>> from_cut; // [0], [1]
};

// Only tool counts are compared, in first-seen order; skills are not looked at.
std::vector<std::pair<std::string, std::int64_t>> entries(const detail::ToolCalls& found)
{
  return found.breakdown.entries();
}

// What the walk's own reading gives: the whole text split at LF, CR LF and lone CR, every line
// looked at.
Expected reference(const std::string& text, std::size_t cut, std::size_t window_start)
{
  Expected out;
  std::vector<std::string> lines;
  std::string line;
  // True once a character has come since the last line end, so a text that finishes with a line
  // end gets no extra empty line.
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // The position tested is that of the line end's first byte. When the cut falls between CR
      // and LF, the CR lies before it, so the line counts as finished although its LF comes after
      // the cut.
      if (i < cut) {
        ++out.cut_line;
      }
      lines.push_back(line);
      line.clear();
      open = false;
      // Stepping over the LF makes CR LF one line end; otherwise each such pair would add an empty
      // line and raise the line count.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      line += c;
      open = true;
    }
  }
  if (open) {
    lines.push_back(line);
  }
  out.lines = lines.size();
  detail::TranscriptScanner at_cut(detail::TranscriptFormat::claude);
  detail::TranscriptScanner after(detail::TranscriptFormat::claude);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The scanner reads each line in place, padding after it.
    const std::string padded = lines[i] + std::string(64, ' ');
    // The view covers the line without its padding, and it stays valid only while padded lives,
    // which is until both scanners have read it.
    const std::string_view view(padded.data(), lines[i].size());
    if (i >= out.cut_line) {
      at_cut.raw_line(view);
    }
    // For "cut inside a line" one line end precedes the cut, so cut_line is 1: the first scanner
    // reads b and c, the second only c.
    if (i > out.cut_line) {
      after.raw_line(view);
    }
    if (i >= window_start && lines[i].find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
      out.window_empty = false;
    }
  }
  out.from_cut = { entries(at_cut.found()), entries(after.found()) };
  return out;
}

} // namespace

TEST(CutProbe, LinesFromTheCutAsTheWholeTextGivesThem)
{
  const std::string a = tool_line("Read");
  const std::string b = tool_line("Bash");
  const std::string c = tool_line("Edit");
  struct Case
  {
    const char* name;
    std::string text;
    std::size_t cut;
    std::size_t window = 0;
  };
  // In "cut after the last line end" both line ends precede the cut, so cut_line is 2, equal to
  // the number of lines, and neither reading finds anything. Without that final line end, a cut at
  // the end of the text leaves cut_line at 1 and b is still read whole by the first scanner. The
  // last number is the window's first line, counted from zero.
  const std::vector<Case> cases = {
    { "cut at a line end", a + "\n" + b + "\n" + c + "\n", a.size() + 1 },
    { "cut inside a line", a + "\n" + b + "\n" + c, a.size() + 5 },
    { "cut after the last line end", a + "\n" + b + "\n", a.size() + b.size() + 2 },
    { "cut where the text ends without one", a + "\n" + b, a.size() + b.size() + 1 },
    { "nothing before the cut", a + "\n" + b + "\n", 0 },
    { "CR LF split by the cut", a + "\r\n" + b + "\r\n" + c, a.size() + 1 },
    { "CR LF before the cut", a + "\r\n" + b + "\r\n" + c, a.size() + 2 },
    { "lone CRs", a + "\r" + b + "\r" + c, a.size() + b.size() + 2 },
    { "one line, cut inside it", a, 7 },
    { "blank lines after the window's start, before the cut", a + "\n\n  \n" + b + "\n", a.size() + 4, 1 },
    { "blank lines only after the window's start", a + "\n" + b + "\n\n \n", a.size() + b.size() + 3, 2 },
    { "window at the cut with text after it", a + "\n" + b + "\n" + c + "\n", a.size() + 1, 1 },
  };
  using Proof = detail::CutProbe::Proof;
  for (const Case& test : cases) {
    const Expected want = reference(test.text, test.cut, test.window);
    const std::string_view prefix_bytes = std::string_view(test.text).substr(0, test.cut);
    // Pieces of one byte put a boundary at every place, so CR and LF arrive apart and the cut
    // falls between two pieces; the full size gives the whole text at once.
    for (const auto& [proof, piece] : { std::pair{ Proof::hash, std::size_t(1) },
                                        std::pair{ Proof::hash, std::size_t(3) },
                                        std::pair{ Proof::hash, std::size_t(64) },
                                        std::pair{ Proof::hash, test.text.size() },
                                        std::pair{ Proof::blob, std::size_t(3) },
                                        std::pair{ Proof::blob, test.text.size() } }) {
      SCOPED_TRACE(std::string(test.name) + ", pieces of " + std::to_string(piece) +
                   (proof == Proof::blob ? ", blob id" : ", hash"));
      detail::CutProbe probe(detail::TranscriptFormat::claude, test.cut, proof, test.window, true);
      // The last piece may be shorter, because substr stops at the end of the text.
      for (std::size_t at = 0; at < test.text.size(); at += piece) {
        probe.feed(std::string_view(test.text).substr(at, piece));
      }
      const detail::CutRead got = probe.finish();
      EXPECT_EQ(got.cut_line, want.cut_line);
      EXPECT_EQ(got.lines, want.lines);
      EXPECT_EQ(got.window_empty, want.window_empty);
      EXPECT_EQ(entries(got.from_cut[0]), want.from_cut[0]);
      EXPECT_EQ(entries(got.from_cut[1]), want.from_cut[1]);
      EXPECT_EQ(got.bytes, test.text.size());
      if (proof == Proof::hash) {
        zelkor_precommit::foundation::Hash64 prefix;
        prefix.update(prefix_bytes);
        ASSERT_TRUE(got.cut_hash.has_value());
        EXPECT_EQ(*got.cut_hash, prefix.digest());
      } else {
        // The id git gives the bytes before the cut as a blob of their own.
        zelkor_precommit::foundation::Sha1 blob;
        const std::string header = "blob " + std::to_string(test.cut);
        // Git ends an object's header with a NUL byte. The size plus one takes in the terminator
        // that std::string keeps after its characters, so a cut of 7 hashes "blob 7" and the NUL
        // before the content.
        blob.update(std::string_view(header.data(), header.size() + 1));
        blob.update(prefix_bytes);
        EXPECT_EQ(got.cut_id, blob.hex_digest());
      }
      // The hash of the whole text must come out the same whichever proof is asked for and
      // wherever the cut lies.
      zelkor_precommit::foundation::Hash64 whole;
      whole.update(test.text);
      EXPECT_EQ(got.hash, whole.digest());
    }
  }
}

// A text shorter than the cut proves nothing: no hash of the bytes before it.
TEST(CutProbe, TextShorterThanTheCut)
{
  const std::string text = tool_line("Read") + "\n";
  // The cut lies one byte past the end, the smallest distance at which the prefix is incomplete.
  detail::CutProbe probe(detail::TranscriptFormat::claude, text.size() + 1, detail::CutProbe::Proof::hash);
  probe.feed(text);
  const detail::CutRead got = probe.finish();
  EXPECT_FALSE(got.cut_hash.has_value());
  // Lines are still counted when the cut is not reached.
  EXPECT_EQ(got.lines, 1u);
}
