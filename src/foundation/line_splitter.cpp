/*
 * Copies incoming pieces into one buffer with line ends already turned into LF, then hands out
 * views between them. feed() skips, strips and appends, then moves m_release up to where lines may
 * be given out; next_line() searches below that mark and advances m_begin. The offsets keep the
 * order m_begin <= m_scanned <= m_release <= m_end, and reserve() shifts them together when it
 * moves the bytes.
 */
#include "foundation/line_splitter.hpp"

#include "foundation/text.hpp"

#include <algorithm>
#include <cstring>

namespace zelkor_precommit::foundation {

LineSplitter::LineSplitter(LineSplitterOptions options)
  : m_options(options)
  , m_skip_left(options.skip_line_feeds)
{
}

void LineSplitter::feed(std::string_view piece)
{
  // The skipped part is counted in raw bytes, before any line end is read.
  while (m_skip_left > 0 && !piece.empty()) {
    const auto* nl = static_cast<const char*>(std::memchr(piece.data(), '\n', piece.size()));
    if (nl == nullptr) {
      // No line feed here, so the whole piece belongs to the skipped part.
      return;
    }
    piece.remove_prefix(static_cast<std::size_t>(nl - piece.data()) + 1);
    --m_skip_left;
  }
  if (m_options.strip && !m_started) {
    const auto first = std::find_if_not(piece.begin(), piece.end(), is_ascii_space);
    piece.remove_prefix(static_cast<std::size_t>(first - piece.begin()));
    if (piece.empty()) {
      return;
    }
    m_started = true;
  }
  if (piece.empty()) {
    return;
  }
  const std::size_t added = append(piece);
  if (!m_options.strip) {
    m_release = m_end;
    return;
  }
  // Usually the last byte or the one before it; only a piece of whitespace is read through.
  for (std::size_t i = m_end; i > added; --i) {
    // With strip, "a" and a line feed release only the "a". The line feed is held back until a
    // later "b" moves the mark past it, and is dropped if the text ends first.
    if (!is_ascii_space(m_buffer[i - 1])) {
      m_release = i;
      break;
    }
  }
}

void LineSplitter::finish()
{
  m_finished = true;
  // Even an empty text's one line must be followed by readable padding.
  reserve(0);
}

std::optional<std::string_view> LineSplitter::next_line()
{
  char* const data = m_buffer.get();
  if (m_scanned < m_release) {
    // Starts at m_scanned, so a long line arriving in many pieces is not searched again from its
    // start.
    const auto* nl = static_cast<const char*>(std::memchr(data + m_scanned, '\n', m_release - m_scanned));
    if (nl != nullptr) {
      const std::string_view line(data + m_begin, static_cast<std::size_t>(nl - (data + m_begin)));
      m_begin = m_scanned = static_cast<std::size_t>(nl - data) + 1;
      return line;
    }
    m_scanned = m_release;
  }
  // Without strip, text ending in a line feed leaves nothing here and gives no extra empty line.
  if (m_finished && !m_last_given && (m_options.strip || m_begin < m_release)) {
    m_last_given = true;
    const std::string_view line(data + m_begin, m_release - m_begin);
    m_begin = m_scanned = m_release;
    return line;
  }
  return std::nullopt;
}

void LineSplitter::reserve(std::size_t bytes)
{
  const std::size_t held = m_end - m_begin;
  const std::size_t need = bytes + m_options.padding;
  if (held == 0) {
    // Everything was handed out: start over at the front, where the buffer is warm.
    m_begin = m_end = m_scanned = m_release = 0;
  }
  if (m_buffer && m_capacity - m_end >= need) {
    return;
  }
  if (m_buffer && m_capacity >= held + need) {
    // The held bytes may overlap their new place, hence memmove.
    std::memmove(m_buffer.get(), m_buffer.get() + m_begin, held);
  } else {
    // Doubling keeps the total copying for a growing line proportional to its length.
    const std::size_t capacity = std::max({ 2 * m_capacity, m_options.initial_capacity, held + need });
    // Zeroed, so that the padding reads as defined bytes.
    auto larger = std::make_unique<char[]>(capacity);
    if (held > 0) {
      std::memcpy(larger.get(), m_buffer.get() + m_begin, held);
    }
    m_buffer = std::move(larger);
    m_capacity = capacity;
  }
  m_end -= m_begin;
  m_scanned -= m_begin;
  m_release -= m_begin;
  m_begin = 0;
}

std::size_t LineSplitter::append(std::string_view piece)
{
  // The CR that ended the previous piece was already written as LF.
  if (m_after_cr && piece.front() == '\n') {
    piece.remove_prefix(1);
  }
  m_after_cr = false;
  if (piece.empty()) {
    return m_end;
  }
  reserve(piece.size());
  const std::size_t start = m_end;
  char* const out = m_buffer.get() + start;
  const auto* cr = static_cast<const char*>(std::memchr(piece.data(), '\r', piece.size()));
  if (cr == nullptr) {
    std::memcpy(out, piece.data(), piece.size());
    m_end += piece.size();
    return start;
  }
  std::size_t written = static_cast<std::size_t>(cr - piece.data());
  std::memcpy(out, piece.data(), written);
  // Output never outruns input, so the reserved room is enough: a CR LF b CR c becomes a LF b LF
  // c.
  for (std::size_t i = written; i < piece.size(); ++i) {
    if (piece[i] == '\r') {
      out[written++] = '\n';
      if (i + 1 < piece.size() && piece[i + 1] == '\n') {
        ++i;
      }
    } else {
      out[written++] = piece[i];
    }
  }
  m_end += written;
  m_after_cr = piece.back() == '\r';
  return start;
}

} // namespace zelkor_precommit::foundation
