// The walk of one session's rows: running totals counted once per class, and the common start
// of two transcripts in whole lines.

#include "agents/entire/assemble/session_walk.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;

TEST(SessionWalk, RunningTotalsCountEachClassOnce)
{
  using detail::Figures;
  using detail::RowKind;
  struct Step
  {
    RowKind kind;
    std::int64_t value;
    // The row's own share: what it adds to the rows walked before it.
    std::int64_t own;
  };
  // In "a delta then the running total" the delta brings the total to 100, so the snapshot of 180
  // adds 80. In "a snapshot met late" 200 lies below the 300 already counted and adds 0 without
  // lowering it, so 350 adds 50. A negative delta counts as 0; otherwise the snapshot of 10 would
  // add 15.
  const struct
  {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
    { "snapshots in order",
      { { RowKind::snapshot, 100, 100 }, { RowKind::snapshot, 250, 150 }, { RowKind::snapshot, 400, 150 } } },
    { "deltas", { { RowKind::delta, 100, 100 }, { RowKind::delta, 50, 50 } } },
    { "a delta then the running total",
      { { RowKind::delta, 100, 100 }, { RowKind::snapshot, 180, 80 }, { RowKind::delta, 20, 20 } } },
    { "a snapshot met late",
      { { RowKind::snapshot, 300, 300 }, { RowKind::snapshot, 200, 0 }, { RowKind::snapshot, 350, 50 } } },
    { "a row without figures",
      { { RowKind::snapshot, 100, 100 }, { RowKind::snapshot, 0, 0 }, { RowKind::snapshot, 120, 20 } } },
    { "a negative count", { { RowKind::delta, -5, 0 }, { RowKind::snapshot, 10, 10 } } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One total lives through all steps of a case, and each result depends on the steps before it.
    detail::RunningTotal total;
    for (const auto& step : c.steps) {
      Figures figures{};
      figures[detail::cache_read] = step.value;
      figures[detail::api_calls] = 7; // every class on its own
      const Figures own = total.walk(step.kind, figures);
      EXPECT_EQ(own[detail::cache_read], step.own);
    }
  }
}

TEST(SessionWalk, CommonStartIsInWholeLines)
{
  const auto hashes = [](const std::vector<std::string>& lines) {
    detail::LineHashes out;
    for (const auto& line : lines) {
      out.push_back(detail::line_hash(line));
    }
    return out;
  };
  const detail::LineHashes running = hashes({ "a", "b", "c" });
  const struct
  {
    const char* name;
    std::vector<std::string> lines;
    std::size_t common;
  } cases[] = {
    { "continues the running one", { "a", "b", "c", "d" }, 3 },
    { "a start of it", { "a", "b" }, 2 },
    { "its last line extended", { "a", "b", "cc", "d" }, 2 },
    { "nothing in common", { "x", "b", "c" }, 0 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::CommonStart common(running);
    std::vector<std::string> own;
    for (const auto& line : c.lines) {
      // The call returns true for a line outside the common start. From the first difference on it
      // stays true: after x, the lines b and c are own although the running transcript has them
      // too.
      if (common.line(line)) {
        own.push_back(line);
      }
    }
    EXPECT_EQ(common.common(), c.common);
    // The own lines are exactly those behind the common ones, in order. For a, b, cc, d these are
    // cc and d.
    EXPECT_EQ(
      own, std::vector<std::string>(c.lines.begin() + static_cast<std::ptrdiff_t>(c.common), c.lines.end()));
  }
}
