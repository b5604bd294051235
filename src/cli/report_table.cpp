/*
 * Helpers the report's output forms share: they pad text to columns, compare a commit's own share
 * with its record, and report commits whose checkpoints could not all be read, as JSON or as lines
 * on the error stream. They keep no state, so they can be called in any order.
 */
#include "cli/report_table.hpp"

#include "cli/telemetry_chart.hpp"
#include "foundation/utf8.hpp"
#include "host/terminal.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zelkor_precommit::cli {

namespace {

namespace term = zelkor_precommit::terminal;

// Hashes are shown as git shows a short one, long enough to stay unique in large histories.
constexpr std::size_t k_commit_columns = 12;

std::size_t columns_of(std::string_view text)
{
  return foundation::utf8_length(text);
}

} // namespace

// Width is counted in code points, not bytes: "é" takes two bytes but one column, so a width of 4
// adds three blanks. Text already at or over the width comes back uncut.
std::string pad_right(std::string text, std::size_t width)
{
  const std::size_t used = columns_of(text);
  return used >= width ? text : text + std::string(width - used, ' ');
}

// Counts bytes, so a non-ASCII character would get too few blanks.
std::string pad_left(const std::string& text, std::size_t width)
{
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The breakdowns are compared only through tool_calls, not tool by tool, and sub-agent tokens and
// skills play no part in the answer.
bool differs_from_checkpoint(const agents::entire::CommitTelemetry& commit)
{
  const auto& own = commit.own;
  const auto& record = commit.telemetry;
  return own.overlaps() || own.tokens != record.tokens || own.api_call_count != record.api_call_count ||
         tool_calls(own.tool_breakdown) != tool_calls(record.tool_breakdown);
}

Json unreadable_json(const std::vector<agents::entire::UnreadableCommit>& unreadable)
{
  Json list = Json::array();
  for (const auto& commit : unreadable) {
    Json item = Json::object();
    item["commit"] = commit.commit;
    item["checkpoints"] = commit.checkpoints;
    item["cause"] = commit.cause;
    list.push_back(std::move(item));
  }
  return list;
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
  // With 13 unreadable commits, this prints ten and the line after the loop says "and 3 more".
  for (std::size_t i = 0; i < std::min(count, k_named); ++i) {
    const auto& commit = report.unreadable[i];
    std::string ids;
    for (const auto& id : commit.checkpoints) {
      ids += (ids.empty() ? "" : ", ") + term::printable(id);
    }
    // Any cause other than "missing" means that only some of the commit's checkpoints are absent,
    // so the line says how many.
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

} // namespace zelkor_precommit::cli
