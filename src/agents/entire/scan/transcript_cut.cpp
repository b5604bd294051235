#include "agents/entire/scan/transcript_cut.hpp"

#include "agents/entire/core/text_lines.hpp"
#include "foundation/text.hpp"

#include <algorithm>
#include <cstring>

namespace zelkor_precommit::agents::entire::detail {

namespace {

bool is_space(char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

CutProbe::CutProbe(TranscriptFormat format,
                   std::size_t cut,
                   Proof proof,
                   std::optional<std::size_t> window_start,
                   bool whole)
  : m_cut(cut)
  , m_proof(proof)
  , m_window_start(window_start)
  , m_whole(whole)
  , m_at_cut(format)
  , m_after_cut(format)
{
  if (proof == Proof::blob) {
    const std::string header = "blob " + std::to_string(cut);
    m_blob.update(std::string_view(header.data(), header.size() + 1));
  }
  m_read.window_empty = window_start.has_value();
}

void CutProbe::count_ends(std::string_view before)
{
  // Line ends count as the walk's splitter reads them: LF, CR LF and a lone CR each end one
  // line. `m_tail` follows the last one, for the splitter to begin at the line the cut is in.
  const char* const begin = before.data();
  const char* const end = begin + before.size();
  const char* last = nullptr; // the last line end in `before`
  const char* window = nullptr;
  const auto ended = [&](const char* at) {
    ++m_ends;
    last = at;
    if (m_window_start && window == nullptr && m_ends == *m_window_start) {
      window = at + 1;
    }
  };
  if (m_window_start && m_ends >= *m_window_start) {
    window = begin;
  }
  if (std::memchr(begin, '\r', before.size()) == nullptr) {
    const char* p = begin;
    if (m_after_cr && p < end && *p == '\n') {
      last = p++;
    }
    while (p < end) {
      const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (lf == nullptr) {
        break;
      }
      ended(lf);
      p = lf + 1;
    }
  } else {
    for (const char* p = begin; p < end; ++p) {
      if (*p == '\r' || (*p == '\n' && !m_after_cr)) {
        ended(p);
      } else if (*p == '\n') {
        last = p;
      }
      m_after_cr = *p == '\r';
    }
  }
  m_after_cr = !before.empty() && before.back() == '\r';
  // A line of the window before the cut with text in it.
  if (window != nullptr && m_read.window_empty &&
      std::any_of(window, end, [](char c) { return !is_space(c); })) {
    m_read.window_empty = false;
  }
  if (m_skip) {
    if (last == nullptr) {
      m_tail.append(begin, end);
    } else {
      // A CR may pair with an LF after it: the splitter is given it again (and makes a line of
      // nothing, the one it ends, which is not counted).
      m_tail.assign(*last == '\r' ? last : last + 1, end);
    }
  }
}

void CutProbe::bytes(std::string_view piece)
{
  m_read.bytes += piece.size();
  if (m_counted < m_cut) {
    // Lines ending before the cut are all counted before any line after it is taken.
    const std::string_view before = piece.substr(0, m_cut - m_counted);
    count_ends(before);
    if (m_proof == Proof::blob) {
      m_blob.update(before);
      if (m_whole) {
        m_hash.update(before);
      }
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
      if (m_whole) {
        m_hash.update(piece.substr(before.size()));
      }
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
  if (m_window_start && index >= *m_window_start && !foundation::strip(text).empty()) {
    m_read.window_empty = false;
  }
  if (index == m_read.cut_line) {
    m_at_cut.raw_line(text);
  } else if (index > m_read.cut_line) {
    m_after_cut.raw_line(text);
  }
  m_read.lines = std::max(m_read.lines, index + 1);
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
    // Lines before the cut are only counted: the splitter begins at the line the cut is in.
    m_skip = m_cut > 0;
  }
  const bool before_cut = m_counted < m_cut;
  bytes(piece);
  if (!m_skip) {
    m_splitter->feed(piece);
  } else if (before_cut && m_counted == m_cut) {
    m_index = m_read.cut_line - (!m_tail.empty() && m_tail.front() == '\r' ? 1 : 0);
    m_read.lines = m_read.cut_line;
    m_splitter->feed(m_tail);
    m_tail = std::string();
    m_splitter->feed(piece.substr(piece.size() - (m_read.bytes - m_cut)));
  } else if (!before_cut) {
    m_splitter->feed(piece);
  }
  split_lines();
}

CutRead CutProbe::finish()
{
  if (m_splitter) {
    if (m_skip && m_counted < m_cut) {
      // The text ends before the cut: its lines are counted, none is scanned.
      m_read.lines = m_ends + (m_tail.empty() ? 0 : 1);
    } else {
      m_splitter->finish();
      split_lines();
    }
  }
  m_read.from_cut[1] = m_after_cut.found();
  m_read.from_cut[0] = m_at_cut.found();
  m_read.from_cut[0].append(m_read.from_cut[1]);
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
