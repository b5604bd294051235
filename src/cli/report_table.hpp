#pragma once

// What `zelkor report` adds up over a range, and its table form.

#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/tool_calls.hpp"
#include "host/agents/base.hpp"
#include "host/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelkor_precommit::cli {

// The commit's own share as a report's JSON shows it: {"tokens", "api_call_count",
// "subagent_tokens" (when set), "skills_used", "zelkor_tool_usage", "tool_breakdown"}.
Json own_share_json(const agents::entire::OwnShare& own);

// True when the commit's own share differs from its checkpoint's figures.
bool differs_from_checkpoint(const agents::entire::CommitTelemetry& commit);

// The sums of the commits' own shares over a report; every count saturates instead of
// overflowing.
class ReportTotals
{
public:
  void add(const agents::entire::CommitTelemetry& commit);

  std::size_t commits() const noexcept { return m_commits; }
  // Commits whose checkpoint figures included earlier work.
  std::size_t overlaps() const noexcept { return m_overlaps; }
  // {"commits", "tokens", "api_call_count", "tool_breakdown", "overlaps", "unreadable"}: the own
  // shares' histograms added key by key in first-seen order, then capped as one record's
  // histogram is; `unreadable` as {"commit", "checkpoints", "cause"} each.
  Json to_json(const std::vector<agents::entire::UnreadableCommit>& unreadable = {}) const;

  const agents::base::TokenCounts& tokens() const noexcept { return m_tokens; }
  std::int64_t api_call_count() const noexcept { return m_api_call_count; }

private:
  std::size_t m_commits = 0;
  std::size_t m_overlaps = 0;
  agents::base::TokenCounts m_tokens;
  std::int64_t m_api_call_count = 0;
  agents::entire::Counter m_breakdown;
};

// One row of the table: what it shows of a commit's own share.
struct ReportRow
{
  std::string commit;
  std::string subject;
  std::string model; // empty: unknown
  std::int64_t api_calls = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t tool_calls = 0;
  bool marked = false; // the own share differs from the checkpoint's figures
};

ReportRow report_row(const agents::entire::CommitTelemetry& commit);

// Prints the table on standard output: a row a commit (newest first), its subject cut to the
// terminal's width (else $COLUMNS; else whole), then the totals and their tool-call chart. `range` and
// `range_commits` (every commit of the range) are named in the heading. Text from the records
// and the messages has its control characters replaced.
void print_report_table(const std::vector<ReportRow>& rows,
                        const ReportTotals& totals,
                        const std::string& range,
                        std::size_t range_commits);

// Prints on the error stream the commits whose checkpoints are not (all) here: up to ten and a
// count of the rest, then the one command that fetches every missing checkpoint.
void print_unreadable(const agents::entire::RangeReport& report);

} // namespace zelkor_precommit::cli
