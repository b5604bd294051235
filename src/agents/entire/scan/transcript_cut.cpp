#include "agents/entire/scan/transcript_cut.hpp"

#include "agents/entire/core/text_lines.hpp"
#include "foundation/text.hpp"

#include <algorithm>

namespace zelkor_precommit::agents::entire::detail {

CutProbe::CutProbe(TranscriptFormat format,
                   std::size_t cut,
                   Proof proof,
                   std::size_t window_start,
                   bool whole)
  : m_cut(cut)
  , m_proof(proof)
  , m_window_start(window_start)
  , m_whole(whole)
  , m_from_cut{ TranscriptScanner(format), TranscriptScanner(format) }
{
  if (proof == Proof::blob) {
    const std::string header = "blob " + std::to_string(cut);
    m_blob.update(std::string_view(header.data(), header.size() + 1));
  }
}

void CutProbe::bytes(std::string_view piece)
{
  m_read.bytes += piece.size();
  if (m_counted < m_cut) {
    // Lines ending before the cut are all counted before any line after it is taken. Line ends
    // count as the walk's splitter reads them: LF, CR LF and a lone CR each end one line.
    const std::string_view before = piece.substr(0, m_cut - m_counted);
    if (!before.empty()) {
      const auto lf = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
      if (before.find('\r') == std::string_view::npos) {
        m_ends += m_after_cr && before.front() == '\n' ? lf - 1 : lf;
      } else {
        for (const char c : before) {
          if (c == '\r' || (c == '\n' && !m_after_cr)) {
            ++m_ends;
          }
          m_after_cr = c == '\r';
        }
      }
      m_after_cr = before.back() == '\r';
    }
    if (m_proof == Proof::blob) {
      m_blob.update(before);
    } else {
      m_hash.update(before);
      if (m_counted + before.size() == m_cut) {
        m_read.cut_hash = m_hash.digest();
      }
    }
    m_read.cut_line = m_ends;
    m_counted += before.size();
    if (!before.empty()) {
      m_last_before_cut = before.back();
    }
    if (before.size() < piece.size()) {
      m_first_after_cut = piece[before.size()];
    }
    if (m_whole && before.size() < piece.size()) {
      m_hash.update(piece.substr(before.size()));
    }
  } else {
    if (!m_first_after_cut && !piece.empty()) {
      m_first_after_cut = piece.front();
    }
    if (m_whole) {
      m_hash.update(piece);
    }
  }
}

void CutProbe::line(std::size_t index, std::string_view text)
{
  if (index >= m_window_start && !foundation::strip(text).empty()) {
    m_read.window_empty = false;
  }
  for (std::size_t c = 0; c < 2; ++c) {
    if (index >= m_read.cut_line + c) {
      m_from_cut[c].raw_line(text);
    }
  }
  m_read.lines = index + 1;
}

void CutProbe::split_lines()
{
  while (const auto line = m_splitter->next_line()) {
    this->line(m_index++, *line);
  }
}

void CutProbe::feed(std::string_view piece)
{
  if (!m_splitter) {
    m_splitter.emplace(
      foundation::LineSplitterOptions{ .padding = TextLines::padding, .skip_line_feeds = 0, .strip = false });
  }
  bytes(piece);
  m_splitter->feed(piece);
  split_lines();
}

CutRead CutProbe::finish()
{
  if (m_splitter) {
    m_splitter->finish();
    split_lines();
  }
  for (std::size_t c = 0; c < 2; ++c) {
    m_read.from_cut[c] = m_from_cut[c].found();
  }
  if (m_counted == m_cut) {
    if (m_proof == Proof::blob) {
      m_read.cut_id = m_blob.hex_digest();
    } else if (m_cut == 0) {
      m_read.cut_hash = foundation::Hash64().digest();
    }
    m_read.cut_ends_line = m_last_before_cut == '\n' || m_last_before_cut == '\r';
    m_read.line_ends_at_cut = !m_first_after_cut || *m_first_after_cut == '\n' || *m_first_after_cut == '\r';
  }
  if (m_whole) {
    m_read.hash = m_hash.digest();
  }
  return std::move(m_read);
}

} // namespace zelkor_precommit::agents::entire::detail
