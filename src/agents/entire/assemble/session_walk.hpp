#pragma once

// The walk over one session's rows (a row: one session of one checkpoint) in the order their
// work landed: what each row adds to the session's running total, per class of figure, and
// which part of its stored transcript is its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire::detail {

// The classes of figure a row holds, each walked on its own.
enum Figure : std::size_t
{
  input_uncached,
  cache_creation,
  cache_read,
  output,
  cache_creation_1h,
  api_calls,
  sub_input_uncached,
  sub_cache_creation,
  sub_cache_read,
  sub_output,
  figure_count,
};
using Figures = std::array<std::int64_t, figure_count>;

// How a row's figures relate to the session's work so far.
enum class RowKind
{
  delta,    // the work since the session's previous row
  snapshot, // the session's running total: everything since it began
};

// A session's running total, 0 in every class before its first row.
class RunningTotal
{
public:
  // The own share of a row of `kind` holding `figures`, and the total moved past it: a delta
  // counts whole and adds to the total; a snapshot counts, per class, what it holds beyond the
  // total (never below zero), and the total becomes the larger of the two.
  Figures walk(RowKind kind, const Figures& figures);

private:
  Figures m_total{};
};

// A stored transcript's lines as compared across rows: one hash a line (its bytes and length).
using LineHashes = std::vector<std::uint64_t>;

std::uint64_t line_hash(std::string_view line) noexcept;

// The lines of a stored transcript compared, as they arrive, with the session's running
// transcript: the longest common start in whole lines. A line whose end was extended differs.
class CommonStart
{
public:
  // `running` must outlive this.
  explicit CommonStart(const LineHashes& running) noexcept
    : m_running(running)
  {
  }

  // Takes the next line; true when it lies after the common start (the row's own part).
  bool line(std::string_view text) { return hashed_line(line_hash(text)); }
  // The same for a line already hashed by line_hash.
  bool hashed_line(std::uint64_t hash);

  // Lines of the common start.
  std::size_t common() const noexcept { return m_common; }
  LineHashes& hashes() noexcept { return m_hashes; }

private:
  const LineHashes& m_running;
  LineHashes m_hashes;
  std::size_t m_common = 0;
  bool m_diverged = false;
};

// The session's running transcript: the longest stored transcript walked so far.
class RunningTranscript
{
public:
  const LineHashes& lines() const noexcept { return m_lines; }
  // A row's stored transcript takes the place of the running one when it is longer.
  void offer(LineHashes&& lines);

private:
  LineHashes m_lines;
};

} // namespace zelkor_precommit::agents::entire::detail
