#pragma once

#include "foundation/line_splitter.hpp"
#include "foundation/text.hpp"
#include "foundation/utf8.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire {

// Rewrites CR LF and a lone CR as LF, in place.
void normalize_line_ends(std::string& text);

// The generic text helpers, under the names the component uses.
using foundation::decode_utf8_lenient;
using foundation::is_ascii_space;
using foundation::strip;
using foundation::utf8_prefix_bytes;

// Lines of one or more texts. Each text is kept in one buffer and its lines are views into it,
// so a transcript of hundreds of megabytes costs one allocation, not one per line. Moving a
// TextLines keeps every view valid. Every line is followed by at least `padding` readable bytes
// of its buffer, so that a JSON parser that reads ahead can parse it in place.
class TextLines
{
public:
  static constexpr std::size_t padding = 64;

  TextLines() = default;

  // The lines of `text` read as output of git: decoded leniently as UTF-8, line ends
  // normalized, leading and trailing whitespace of the whole text removed, split at every LF.
  // An empty or all-blank text gives one empty line, never none. (TextLinesReader of the text.)
  static TextLines from_text(std::string_view text);

  // Owned copies of `lines`, exactly as given.
  static TextLines from_lines(const std::vector<std::string>& lines);

  // Appends the lines of `other`, taking over its buffers.
  void append(TextLines&& other);

  std::span<const std::string_view> lines() const noexcept { return m_lines; }
  std::size_t size() const noexcept { return m_lines.size(); }
  bool empty() const noexcept { return m_lines.empty(); }
  std::string_view operator[](std::size_t i) const noexcept { return m_lines[i]; }

  // Copies of the lines, for tests and small callers.
  std::vector<std::string> to_strings() const;

private:
  friend class TextLinesReader;

  // unique_ptr: a std::string moved with its short-string buffer would move its bytes.
  std::vector<std::unique_ptr<std::string>> m_buffers;
  std::vector<std::string_view> m_lines;
};

// How git output is split into lines, as it arrives: padded for a parser that reads ahead,
// stripped as a whole, from after its first `skip_line_feeds` line feeds. Each line handed out
// is raw; decoded leniently it is a line of TextLines::from_text of the rest of the text.
foundation::LineSplitterOptions git_line_options(std::size_t skip_line_feeds,
                                                 std::size_t buffer_bytes = 64 * 1024) noexcept;

// The lines of a text that arrives in pieces, each decoded leniently and kept: exactly
// TextLines::from_text of the whole text once its first `skip_line_feeds` line feeds are gone.
class TextLinesReader
{
public:
  explicit TextLinesReader(std::size_t skip_line_feeds = 0, std::size_t buffer_bytes = 64 * 1024);

  void feed(std::string_view piece);

  // Ends the text: its lines. Not fed after this.
  TextLines finish();

private:
  void take_lines();

  foundation::LineSplitter m_splitter;
  // The lines so far, each followed by a LF, and where each ends; views are made at the end,
  // when the buffer no longer moves.
  std::string m_text;
  std::vector<std::size_t> m_ends;
};

} // namespace zelkor_precommit::agents::entire
