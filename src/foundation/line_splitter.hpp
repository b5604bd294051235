#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace zelkor_precommit::foundation {

struct LineSplitterOptions
{
  // Readable bytes of the buffer that follow every line handed out (the padding a parser that
  // reads ahead needs to parse a line in place).
  std::size_t padding = 0;
  // Everything up to and including the N-th line feed of the raw bytes is dropped first, before
  // line ends are read: blank lines count, a lone CR does not.
  std::size_t skip_line_feeds = 0;
  // Drops the ASCII whitespace at the start and at the end of the whole text, as strip() would
  // on all of it; the text then always gives at least one line (an empty one when it is blank).
  bool strip = false;
  // The buffer's size at first; it grows to hold the longest line and the pieces fed.
  std::size_t initial_capacity = 64 * 1024;
};

// Splits text that arrives in pieces of any size into lines, in one reused buffer: the
// unfinished last line is moved to the front when the buffer is refilled, and a line longer
// than the buffer grows it. CR LF and a lone CR end a line as LF does, also when the CR and the
// LF come in different pieces. Lines are raw bytes: with `strip` and each line decoded by
// decode_utf8_lenient they are exactly the lines of the whole text decoded leniently, its line
// ends normalized, stripped and split at LF (line ends and whitespace are ASCII, which no
// ill-formed UTF-8 sequence spans). Without `strip` every line ends where its line end is, and
// a last line without one is handed out by finish().
//
// Use: feed() each piece, then take next_line() until it is absent; after the last piece,
// finish() and take the remaining lines the same way. A line is a view into the buffer, valid
// until the next feed() or finish().
class LineSplitter
{
public:
  explicit LineSplitter(LineSplitterOptions options = {});

  // Adds the next piece of the text. Not after finish().
  void feed(std::string_view piece);

  // Marks the end of the text, which makes its last line complete.
  void finish();

  // The next complete line, without its line end; absent when no complete line is left for
  // now (after finish(): none at all).
  std::optional<std::string_view> next_line();

private:
  // Makes room for `bytes` more bytes and the padding after them, moving the unhanded lines to
  // the front or growing the buffer.
  void reserve(std::size_t bytes);
  // Appends `piece` with CR LF and lone CR written as LF: where its bytes begin.
  std::size_t append(std::string_view piece);

  LineSplitterOptions m_options;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_capacity = 0;
  std::size_t m_begin = 0;   // the first byte not yet handed out
  std::size_t m_end = 0;     // the end of the bytes held
  std::size_t m_scanned = 0; // [m_begin, m_scanned) holds no line feed
  // Lines are handed out only up to here: with `strip`, the end of the last byte that is not
  // whitespace, for a line followed by nothing but whitespace loses its own.
  std::size_t m_release = 0;
  std::size_t m_skip_left = 0;
  bool m_after_cr = false; // the last byte fed was a CR, so a LF right after it ends no line
  bool m_started = false;  // with `strip`: a byte that is not whitespace has come
  bool m_finished = false;
  bool m_last_given = false;
};

} // namespace zelkor_precommit::foundation
