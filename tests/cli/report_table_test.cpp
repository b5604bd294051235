#include "cli/report_output.hpp"
#include "cli/report_source.hpp"
#include "cli/report_table.hpp"

#include <gtest/gtest.h>
#include <limits>

using zelkor_precommit::Json;
using zelkor_precommit::agents::base::AgentTelemetry;
using zelkor_precommit::agents::entire::CommitTelemetry;
using zelkor_precommit::agents::entire::RowShare;

namespace {

// A commit whose own share is the figures given, one row, beside a record of other figures: the
// totals add own shares, not records.
CommitTelemetry own_share_commit(std::int64_t input, std::int64_t api_calls, const Json& breakdown)
{
  CommitTelemetry commit{
    "c", "", {}, AgentTelemetry({ .input = 1 }, 1, std::nullopt, "complete", "explicit")
  };
  commit.own.tokens = { .input = input, .output = 1 };
  commit.own.api_call_count = api_calls;
  commit.own.tool_breakdown = breakdown;
  commit.own.rows.push_back(RowShare{
    .tokens = { .input = input, .output = 1 }, .api_call_count = api_calls, .tool_breakdown = breakdown });
  return commit;
}

Json totals_of(std::vector<CommitTelemetry> commits)
{
  namespace cli = zelkor_precommit::cli;
  std::vector<cli::ViewCommit> views;
  for (auto& commit : commits) {
    views.push_back(cli::view_commit(std::move(commit)));
  }
  const auto prices = zelkor_precommit::pricing::PriceTable::parse("{}", "none");
  const cli::ReportView view = cli::build_view(views, cli::GroupBy::commit, cli::Zone::utc, prices);
  return cli::totals_line(view)["totals"];
}

} // namespace

// The totals add the own shares key by key in first-seen order, a count at the top stays there,
// and a commit whose figures held earlier work counts as an overlap.
TEST(ReportTable, TotalsAddUpOwnSharesAndSaturate)
{
  constexpr auto k_most = std::numeric_limits<std::int64_t>::max();
  CommitTelemetry overlapping = own_share_commit(k_most, k_most, { { "Grep", k_most }, { "Read", 3 } });
  overlapping.own.rows.front().includes_earlier = true;
  const Json totals = totals_of({ own_share_commit(10, 2, { { "Read", 2 }, { "Edit", 1 } }),
                                  std::move(overlapping),
                                  own_share_commit(5, 1, { { "Grep", 1 } }) });
  EXPECT_EQ(totals["commits"], 3);
  EXPECT_EQ(totals["tokens"]["input"], k_most);
  EXPECT_EQ(totals["tokens"]["output"], 3);
  EXPECT_EQ(totals["api_call_count"], k_most);
  EXPECT_EQ(totals["tool_breakdown"].dump(), R"({"Read":5,"Edit":1,"Grep":9223372036854775807})");
  EXPECT_EQ(totals["overlaps"], 1);

  const Json empty = totals_of({});
  EXPECT_EQ(empty["commits"], 0);
  EXPECT_EQ(empty["tool_breakdown"], Json::object());
  EXPECT_EQ(empty["overlaps"], 0);
  EXPECT_EQ(empty["unreadable"], Json::array());
}

// A commit is marked where its own share is not its checkpoint's figures.
TEST(ReportTable, OwnShareDiffersFromTheCheckpoint)
{
  CommitTelemetry same = own_share_commit(1, 1, Json::object());
  same.telemetry.tokens = same.own.tokens;
  EXPECT_FALSE(zelkor_precommit::cli::differs_from_checkpoint(same));
  EXPECT_TRUE(zelkor_precommit::cli::differs_from_checkpoint(own_share_commit(2, 1, Json::object())));
  same.own.rows.front().includes_earlier = true;
  EXPECT_TRUE(zelkor_precommit::cli::differs_from_checkpoint(same));
}
