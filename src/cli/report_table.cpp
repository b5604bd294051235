#include "cli/report_table.hpp"

#include "cli/telemetry_chart.hpp"
#include "foundation/environment.hpp"
#include "foundation/utf8.hpp"
#include "host/terminal.hpp"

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

std::size_t columns_of(std::string_view text)
{
  return foundation::utf8_length(text);
}

std::string pad_right(std::string text, std::size_t width)
{
  const std::size_t used = columns_of(text);
  return used >= width ? text : text + std::string(width - used, ' ');
}

std::string pad_left(const std::string& text, std::size_t width)
{
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

void print_out(const std::string& line)
{
  term::print_line(term::Stream::out, line);
}

std::string bold(std::string_view text)
{
  return term::styled(term::Stream::out, text, term::Style{ .bold = true });
}

} // namespace

Json own_share_json(const agents::entire::OwnShare& own)
{
  Json out = Json::object();
  out["tokens"] = agents::base::to_json(own.tokens);
  out["api_call_count"] = own.api_call_count;
  if (own.subagent_tokens) {
    out["subagent_tokens"] = agents::base::to_json(*own.subagent_tokens);
  }
  out["skills_used"] = own.skills_used;
  out["zelkor_tool_usage"] = is_set(own.zelkor_tool_usage) ? *own.zelkor_tool_usage : Json::object();
  out["tool_breakdown"] = own.tool_breakdown.is_object() ? own.tool_breakdown : Json::object();
  return out;
}

bool differs_from_checkpoint(const agents::entire::CommitTelemetry& commit)
{
  const auto& own = commit.own;
  const auto& record = commit.telemetry;
  return own.overlaps() || own.tokens != record.tokens || own.api_call_count != record.api_call_count ||
         tool_calls(own.tool_breakdown) != tool_calls(record.tool_breakdown);
}

void ReportTotals::add(const agents::entire::CommitTelemetry& commit)
{
  const agents::entire::OwnShare& own = commit.own;
  ++m_commits;
  if (own.overlaps()) {
    ++m_overlaps;
  }
  m_tokens.input = saturating_add(m_tokens.input, own.tokens.input);
  m_tokens.output = saturating_add(m_tokens.output, own.tokens.output);
  m_tokens.cache_read = saturating_add(m_tokens.cache_read, own.tokens.cache_read);
  m_tokens.cache_creation = saturating_add(m_tokens.cache_creation, own.tokens.cache_creation);
  m_tokens.input_uncached = saturating_add(m_tokens.input_uncached, own.tokens.input_uncached);
  m_api_call_count = saturating_add(m_api_call_count, own.api_call_count);
  // Uncapped, so that a key folded into one commit's "other" still adds up as itself.
  for (const auto& row : own.rows) {
    for (const auto& item : row.tool_breakdown.items()) {
      m_breakdown.add(item.key(), agents::base::safe_int(item.value()));
    }
  }
}

Json ReportTotals::to_json(const std::vector<agents::entire::UnreadableCommit>& unreadable) const
{
  Json totals = Json::object();
  totals["commits"] = m_commits;
  totals["tokens"] = agents::base::to_json(m_tokens);
  totals["api_call_count"] = m_api_call_count;
  totals["tool_breakdown"] = agents::entire::_cap_histogram(m_breakdown);
  totals["overlaps"] = m_overlaps;
  Json list = Json::array();
  for (const auto& commit : unreadable) {
    Json item = Json::object();
    item["commit"] = commit.commit;
    item["checkpoints"] = commit.checkpoints;
    item["cause"] = commit.cause;
    list.push_back(std::move(item));
  }
  totals["unreadable"] = std::move(list);
  return totals;
}

ReportRow report_row(const agents::entire::CommitTelemetry& commit)
{
  const auto& t = commit.telemetry;
  const auto& own = commit.own;
  return { commit.commit.substr(0, k_commit_columns),
           term::printable(commit.subject),
           t.model ? term::printable(*t.model) : std::string(),
           own.api_call_count,
           own.tokens.input,
           own.tokens.output,
           tool_calls(own.tool_breakdown),
           differs_from_checkpoint(commit) };
}

void print_unreadable(const agents::entire::RangeReport& report)
{
  if (report.unreadable.empty()) {
    return;
  }
  constexpr std::size_t k_named = 10;
  const std::size_t count = report.unreadable.size();
  const auto err = [](const std::string& line) { term::print_line(term::Stream::err, line); };
  err(fmt::format("{} {} of the range name{} checkpoints that are not here:",
                  count,
                  count == 1 ? "commit" : "commits",
                  count == 1 ? "s" : ""));
  for (std::size_t i = 0; i < std::min(count, k_named); ++i) {
    const auto& commit = report.unreadable[i];
    std::string ids;
    for (const auto& id : commit.checkpoints) {
      ids += (ids.empty() ? "" : ", ") + term::printable(id);
    }
    err(fmt::format("  {}  {}{}",
                    commit.commit.substr(0, k_commit_columns),
                    ids,
                    commit.cause == "missing" ? std::string()
                                              : fmt::format(" ({} of its checkpoints, the rest are here)",
                                                            commit.checkpoints.size())));
  }
  if (count > k_named) {
    err(fmt::format("  and {} more", count - k_named));
  }
  err("Fetch every missing checkpoint with: " + report.fetch_command);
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
  const bool bounded = term::is_terminal(term::Stream::out) || !foundation::env("COLUMNS").empty();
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
  bool any_marked = false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ReportRow& row = rows[r];
    any_marked = any_marked || row.marked;
    // The marker takes the place of the gap after the hash, so the columns stay where they are.
    std::string line =
      term::styled(term::Stream::out, pad_right(row.commit, k_commit_columns), term::yellow) +
      (row.marked ? "* " : "  ");
    for (std::size_t i = 0; i < widths.size(); ++i) {
      line += pad_left(figures[r][i], widths[i]) + "  ";
    }
    line += pad_right(fit(row.model.empty() ? "unknown" : row.model, model_width), model_width) + "  ";
    line += fit(row.subject, subject_width);
    print_out(line);
  }

  if (any_marked) {
    print_out("* this commit's checkpoint figures include work counted elsewhere (earlier checkpoints of "
              "its sessions); the row shows its own share");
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
