#pragma once

// What `zelkor report` adds up over a range, and its table form.

#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/tool_calls.hpp"
#include "host/agents/base.hpp"
#include "host/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::cli {

// The sums over the commits of a report; every count saturates instead of overflowing.
class ReportTotals
{
public:
  void add(const agents::base::AgentTelemetry& record);

  std::size_t commits() const noexcept { return m_commits; }
  // {"commits", "tokens", "api_call_count", "tool_breakdown"}: the records' histograms added key
  // by key in first-seen order, then capped as one record's histogram is.
  Json to_json() const;

  const agents::base::TokenCounts& tokens() const noexcept { return m_tokens; }
  std::int64_t api_call_count() const noexcept { return m_api_call_count; }

private:
  std::size_t m_commits = 0;
  agents::base::TokenCounts m_tokens;
  std::int64_t m_api_call_count = 0;
  agents::entire::Counter m_breakdown;
};

// `text` padded with blanks to `width` columns (one a code point) on the right, or (ASCII
// figures) on the left.
std::string pad_right(std::string text, std::size_t width);
std::string pad_left(const std::string& text, std::size_t width);

// One row of the table: what it shows of a commit's record.
struct ReportRow
{
  std::string commit;
  std::string subject;
  std::string model; // empty: unknown
  std::int64_t api_calls = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t tool_calls = 0;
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

} // namespace zelkor_precommit::cli
