/*
 * Works out what a row adds to those before it, by figures against a running total and by lines
 * past a shared start, and keeps the longest list of line hashes offered.
 */
#include "agents/entire/assemble/session_walk.hpp"

#include "host/agents/base.hpp"

#include <algorithm>
#include <functional>

namespace zelkor_precommit::agents::entire::detail {

Figures RunningTotal::walk(RowKind kind, const Figures& figures)
{
  Figures own{};
  for (std::size_t i = 0; i < figure_count; ++i) {
    // A negative count is no work.
    const std::int64_t value = std::max<std::int64_t>(figures[i], 0);
    if (kind == RowKind::delta) {
      own[i] = value;
      m_total[i] = base::saturating_add(m_total[i], value);
    } else {
      // Only the part above the highest total so far is owned: after 100, a 130 owns 30, then an
      // 80 owns 0 and the total stays 130.
      own[i] = value > m_total[i] ? value - m_total[i] : 0;
      m_total[i] = std::max(m_total[i], value);
    }
  }
  return own;
}

std::uint64_t line_hash(std::string_view line) noexcept
{
  // The length mixed in, so that a line cut short never meets its whole form by chance.
  const std::uint64_t hash = std::hash<std::string_view>{}(line);
  return hash ^ (static_cast<std::uint64_t>(line.size()) * 0x9e3779b97f4a7c15ULL);
}

bool CommonStart::hashed_line(std::uint64_t hash)
{
  const std::size_t index = m_hashes.size();
  m_hashes.push_back(hash);
  // After the first mismatch, or past the running list's end, each later line counts as new even
  // if its hash matches again.
  if (!m_diverged && index < m_running.size() && m_running[index] == hash) {
    m_common = index + 1;
    return false;
  }
  m_diverged = true;
  return true;
}

void RunningTranscript::offer(LineHashes&& lines)
{
  // On equal length the list already held stays.
  if (lines.size() > m_lines.size()) {
    m_lines = std::move(lines);
  }
}

} // namespace zelkor_precommit::agents::entire::detail
