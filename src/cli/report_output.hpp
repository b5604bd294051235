#pragma once

// The forms `zelkor report` prints a view in: a table for the terminal, JSON Lines, markdown for
// a pull request, CSV.

#include "cli/report_views.hpp"
#include "host/json.hpp"
#include "host/pricing/price_table.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zelkor_precommit::cli {

enum class ReportFormat
{
  table,
  json,
  markdown,
  csv,
};

// The names `--format` takes, in ReportFormat's order.
const std::vector<std::string>& report_format_names();
ReportFormat parse_report_format(std::string_view name); // one of report_format_names()

// What the heading and the closing lines name.
struct ViewContext
{
  std::string range;
  std::size_t range_commits = 0; // every commit of the range
  std::string prices;            // pricing::describe_prices
};

// The commit view's line: {"commit", "checkpoints", "telemetry", "own"}; another view's:
// {"group", "commits", "own"}.
Json view_line(const ViewGroup& group);

// {"totals": {"commits", "tokens", "api_call_count", "tool_breakdown", "cost_usd" (when
// something is priced), "unpriced": {MODEL: TOKENS}, "overlaps", "unreadable"}}.
Json totals_line(const ReportView& view, const Json& unreadable = Json::array());

// The table on standard output: a row a group (marked where an own share differs from its
// checkpoints' figures), the totals, the list-price note. Text from the
// data has its control characters replaced; a subject is cut to the terminal's width.
void print_view_table(const ReportView& view, const ViewContext& context);

// A markdown heading, table and totals to paste into a pull request: no colour, cells escaped so
// that text from the data cannot end a cell, start markup or carry HTML.
std::string view_markdown(const ReportView& view, const ViewContext& context);

// A header row and one row a group (RFC 4180: CRLF line ends, a field holding a comma, quote or
// line break quoted with its quotes doubled). cost_usd is exact, empty when nothing is priced.
std::string view_csv(const ReportView& view);

// `picodollars` as an exact decimal number of dollars ("0.0375", "12").
std::string exact_usd(std::int64_t picodollars);

} // namespace zelkor_precommit::cli
