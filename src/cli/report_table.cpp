#include "cli/report_table.hpp"

#include "cli/telemetry_chart.hpp"
#include "host/terminal.hpp"
#include "util/environment.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace zelkor_precommit::cli {

namespace {

namespace term = zelkor_precommit::terminal;
using agents::base::saturating_add;

// Hashes are shown as git shows a short one, long enough to stay unique in large histories.
constexpr std::size_t k_commit_columns = 12;
constexpr std::size_t k_model_columns = 24;
// The subject keeps at least this much when the terminal is narrow.
constexpr std::size_t k_min_subject = 12;

void print_out(const std::string& line)
{
  term::print_line(term::Stream::out, line);
}

std::string bold(std::string_view text)
{
  return term::styled(term::Stream::out, text, term::Style{ .bold = true });
}

std::size_t columns_of(std::string_view text)
{
  return util::utf8_length(text);
}

} // namespace

std::string pad_right(std::string text, std::size_t width)
{
  const std::size_t used = columns_of(text);
  return used >= width ? text : text + std::string(width - used, ' ');
}

std::string pad_left(const std::string& text, std::size_t width)
{
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

void ReportTotals::add(const agents::base::AgentTelemetry& record)
{
  ++m_commits;
  m_tokens.input = saturating_add(m_tokens.input, record.tokens.input);
  m_tokens.output = saturating_add(m_tokens.output, record.tokens.output);
  m_tokens.cache_read = saturating_add(m_tokens.cache_read, record.tokens.cache_read);
  m_tokens.cache_creation = saturating_add(m_tokens.cache_creation, record.tokens.cache_creation);
  m_tokens.input_uncached = saturating_add(m_tokens.input_uncached, record.tokens.input_uncached);
  m_api_call_count = saturating_add(m_api_call_count, record.api_call_count);
  if (record.tool_breakdown.is_object()) {
    for (const auto& item : record.tool_breakdown.items()) {
      m_breakdown.add(item.key(), agents::base::safe_int(item.value()));
    }
  }
}

Json ReportTotals::to_json() const
{
  Json totals = Json::object();
  totals["commits"] = m_commits;
  totals["tokens"] = agents::base::to_json(m_tokens);
  totals["api_call_count"] = m_api_call_count;
  totals["tool_breakdown"] = agents::entire::_cap_histogram(m_breakdown);
  return totals;
}

ReportRow report_row(const agents::entire::CommitTelemetry& commit)
{
  const auto& t = commit.telemetry;
  ReportRow row{ commit.commit.substr(0, k_commit_columns),
                 term::printable(commit.subject),
                 t.model ? term::printable(*t.model) : std::string(),
                 t.api_call_count,
                 t.tokens.input,
                 t.tokens.output };
  if (t.tool_breakdown.is_object()) {
    for (const auto& item : t.tool_breakdown.items()) {
      row.tool_calls = saturating_add(row.tool_calls, agents::base::safe_int(item.value()));
    }
  }
  return row;
}

void print_report_table(const std::vector<ReportRow>& rows,
                        const ReportTotals& totals,
                        const std::string& range,
                        std::size_t range_commits)
{
  print_out(bold(fmt::format("Agent telemetry of {} {} of {} in {}",
                             thousands(static_cast<std::int64_t>(rows.size())),
                             rows.size() == 1 ? "commit" : "commits",
                             thousands(static_cast<std::int64_t>(range_commits)),
                             term::printable(range))));
  // Number columns are as wide as their widest figure (or heading), right-aligned.
  const std::array<const char*, 4> headings = { "API CALLS", "INPUT", "OUTPUT", "TOOL CALLS" };
  std::array<std::size_t, 4> widths{};
  for (std::size_t i = 0; i < headings.size(); ++i) {
    widths[i] = std::string_view(headings[i]).size();
  }
  std::size_t model_width = std::string_view("MODEL").size();
  std::vector<std::array<std::string, 4>> figures;
  for (const auto& row : rows) {
    figures.push_back({ thousands(row.api_calls),
                        thousands(row.input_tokens),
                        thousands(row.output_tokens),
                        thousands(row.tool_calls) });
    for (std::size_t i = 0; i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], figures.back()[i].size());
    }
    model_width =
      std::max(model_width, std::min(k_model_columns, columns_of(row.model.empty() ? "unknown" : row.model)));
  }
  std::size_t fixed = k_commit_columns + 2 + model_width + 2;
  for (const std::size_t width : widths) {
    fixed += width + 2;
  }
  // Cut to a width only where one is known: into a file or a pager, a subject stays whole.
  const bool bounded = term::is_terminal(term::Stream::out) || !util::env("COLUMNS").empty();
  const std::size_t total_width = term::columns();
  const std::size_t subject_width = !bounded                              ? std::string::npos
                                    : total_width > fixed + k_min_subject ? total_width - fixed
                                                                          : k_min_subject;

  std::string heading = pad_right("COMMIT", k_commit_columns) + "  ";
  for (std::size_t i = 0; i < headings.size(); ++i) {
    heading += pad_left(headings[i], widths[i]) + "  ";
  }
  heading += pad_right("MODEL", model_width) + "  SUBJECT";
  print_out(bold(heading));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ReportRow& row = rows[r];
    std::string line =
      term::styled(term::Stream::out, pad_right(row.commit, k_commit_columns), term::yellow) + "  ";
    for (std::size_t i = 0; i < widths.size(); ++i) {
      line += pad_left(figures[r][i], widths[i]) + "  ";
    }
    line += pad_right(fit(row.model.empty() ? "unknown" : row.model, model_width), model_width) + "  ";
    line += fit(row.subject, subject_width);
    print_out(line);
  }

  print_out("");
  print_out(bold("Totals"));
  print_counts("Tokens", totals.tokens());
  print_field("API calls", thousands(totals.api_call_count()));
  const Json as_json = totals.to_json();
  if (!as_json["tool_breakdown"].empty()) {
    print_histogram(as_json["tool_breakdown"]);
  }
}

} // namespace zelkor_precommit::cli
