#include "cli/report_table.hpp"

#include <gtest/gtest.h>
#include <limits>

using zelkor_precommit::Json;
using zelkor_precommit::agents::base::AgentTelemetry;
using zelkor_precommit::agents::entire::CommitTelemetry;
using zelkor_precommit::cli::ReportTotals;

namespace {

// A commit whose own share is the figures given; the totals add own shares, not records.
CommitTelemetry report_record(std::int64_t input, std::int64_t api_calls, const Json& breakdown)
{
  CommitTelemetry commit{
    "c", "", {}, AgentTelemetry({ .input = 1 }, 1, std::nullopt, "complete", "explicit")
  };
  commit.own.tokens = { .input = input, .output = 1 };
  commit.own.api_call_count = api_calls;
  commit.own.tool_breakdown = breakdown;
  commit.own.rows.push_back({ .tool_breakdown = breakdown });
  return commit;
}

} // namespace

// The totals add key by key in first-seen order, and a count at the top stays there.
TEST(ReportTable, TotalsAddUpAndSaturate)
{
  constexpr auto k_most = std::numeric_limits<std::int64_t>::max();
  ReportTotals totals;
  totals.add(report_record(10, 2, { { "Read", 2 }, { "Edit", 1 } }));
  totals.add(report_record(k_most, k_most, { { "Grep", k_most }, { "Read", 3 } }));
  totals.add(report_record(5, 1, { { "Grep", 1 } }));
  EXPECT_EQ(totals.commits(), 3u);
  EXPECT_EQ(totals.tokens().input, k_most);
  EXPECT_EQ(totals.tokens().output, 3);
  EXPECT_EQ(totals.api_call_count(), k_most);
  const Json json = totals.to_json();
  EXPECT_EQ(json["commits"], 3);
  EXPECT_EQ(json["tool_breakdown"].dump(), R"({"Read":5,"Edit":1,"Grep":9223372036854775807})");

  const Json empty = ReportTotals().to_json();
  EXPECT_EQ(empty["commits"], 0);
  EXPECT_EQ(empty["tool_breakdown"], Json::object());
}
