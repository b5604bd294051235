/*
 * Formats agent telemetry as aligned text for standard output: a summary of labelled fields,
 * followed by a bar chart of tool calls. print_summary drives the output and leaves out the parts
 * that have no data, while print_histogram sizes its columns to the terminal. Names from the
 * telemetry pass through printable() before they are measured or styled, so widths are computed on
 * what is shown. Other helpers return text or totals without printing, such as the line that
 * separates a commit's own share from earlier work.
 */
#include "cli/telemetry_chart.hpp"

#include "agents/entire/entire_adapter.hpp"
#include "foundation/utf8.hpp"
#include "host/terminal.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>
#include <vector>

namespace zelkor_precommit::cli {

namespace term = zelkor_precommit::terminal;
using agents::base::AgentTelemetry;
using agents::base::TokenCounts;

std::string thousands(std::int64_t value)
{
  const bool negative = value < 0;
  // Through the unsigned magnitude, so that INT64_MIN has one.
  const std::uint64_t magnitude =
    negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the number of digits still to come is a multiple of three. For
    // 1234567 that is before the 2 (six left) and before the 5 (three left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out.push_back(',');
    }
    out.push_back(digits[i]);
  }
  return negative ? "-" + out : out;
}

namespace {

// Columns taken by UTF-8 `text`, one per code point.
std::size_t columns_of(std::string_view text)
{
  return foundation::utf8_length(text);
}

} // namespace

// The ellipsis takes one of the columns: "abcdefgh" at width 5 becomes "abcd…". The cut falls
// between code points, so no UTF-8 sequence is split. A width of zero means no limit and returns
// the whole text.
std::string fit(std::string_view text, std::size_t width)
{
  if (columns_of(text) <= width || width == 0) {
    return std::string(text);
  }
  return std::string(text.substr(0, foundation::utf8_prefix_bytes(text, width - 1))) + "…";
}

namespace {

// A bar of `value` out of `max` drawn in eighths of a column, at most `width` columns; a count
// above zero always shows.
std::string bar(std::int64_t value, std::int64_t max, std::size_t width)
{
  static constexpr const char* k_eighths[] = { "", "▏", "▎", "▍", "▌", "▋", "▊", "▉" };
  if (value <= 0 || max <= 0 || width == 0) {
    return {};
  }
  const long double ratio = static_cast<long double>(value) / static_cast<long double>(max);
  // Rounds to the nearest eighth. With value 5, max 16 and width 10, 0.3125 of 80 units is 25,
  // drawn as three full blocks and one eighth.
  auto units = static_cast<std::size_t>(ratio * static_cast<long double>(width * 8) + 0.5L);
  // For 1 out of 1000 at width 10 the rounding gives 0, which the lower bound lifts to one eighth.
  // The upper bound keeps the bar within its width.
  units = std::clamp<std::size_t>(units, 1, width * 8);
  std::string out;
  for (std::size_t i = 0; i < units / 8; ++i) {
    out += "█";
  }
  // Index 0 is the empty string, so a bar of whole columns gets nothing appended.
  out += k_eighths[units % 8];
  return out;
}

void print_out(const std::string& line)
{
  term::print_line(term::Stream::out, line);
}

std::string label(std::string_view text)
{
  // The padding is applied before the styling; otherwise escape sequences would count towards the
  // 15 columns and the values would not line up.
  return term::styled(term::Stream::out, fmt::format("  {:<15}", text), term::Style{ .bold = true });
}

} // namespace

void print_field(std::string_view title, std::string_view value)
{
  print_out(label(title) + std::string(value));
}

void print_counts(std::string_view title, const TokenCounts& t)
{
  print_out(label(title) + fmt::format("input {} · output {}", thousands(t.input), thousands(t.output)));
  // The empty label has the same width as a real one, which puts the second line of counts under
  // the first.
  print_out(fmt::format("  {:<15}cache read {} · cache creation {} · uncached {}",
                        "",
                        thousands(t.cache_read),
                        thousands(t.cache_creation),
                        thousands(t.input_uncached)));
}

void print_histogram(const Json& breakdown)
{
  std::vector<std::pair<std::string, std::int64_t>> rows;
  std::int64_t total = 0;
  for (const auto& item : breakdown.items()) {
    const std::int64_t count = agents::base::safe_int(item.value());
    rows.emplace_back(term::printable(item.key()), count);
    // Saturating, so that very large counts in the input cannot overflow the sum.
    total = agents::base::saturating_add(total, count);
  }
  // Stable, so tools with equal counts keep the order in which the breakdown lists them.
  std::stable_sort(
    rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  print_out(label("Tool calls") +
            fmt::format("{} in {} {}", thousands(total), rows.size(), rows.size() == 1 ? "kind" : "kinds"));

  const std::size_t width = term::columns();
  constexpr std::size_t k_indent = 4;
  std::size_t label_width = 0;
  std::size_t count_width = 0;
  for (const auto& [key, count] : rows) {
    label_width = std::max(label_width, columns_of(key));
    count_width = std::max(count_width, thousands(count).size());
  }
  // Long names give way to keep at least k_min_bar columns of bar, down to k_min_label columns.
  constexpr std::size_t k_min_bar = 10;
  constexpr std::size_t k_min_label = 8;
  // The columns taken by everything but name and bar: the indent, one space on each side of the
  // bar, and the widest count.
  const std::size_t others = k_indent + 1 + 1 + count_width;
  // Compared before subtracting because the values are unsigned. With 80 columns and counts 3
  // wide, `others` is 9 and 61 columns remain for names. With 20 columns just 1 remains, so names
  // get k_min_label and the bar shrinks to 3.
  const std::size_t room = width > others + k_min_bar ? width - others - k_min_bar : 0;
  label_width = std::min(label_width, std::max(k_min_label, room));
  const std::size_t fixed = others + label_width;
  const std::size_t bar_width = width > fixed ? width - fixed : 1;
  // The rows are sorted in descending order, so the first holds the largest count and its bar
  // fills the width.
  const std::int64_t max = rows.empty() ? 0 : rows.front().second;
  for (const auto& [key, count] : rows) {
    const std::string name = fit(key, label_width);
    const std::string padding(label_width - std::min(label_width, columns_of(name)), ' ');
    // Tests the full key, because the shortened name may have lost part of the prefix.
    const bool ours = key.starts_with(agents::entire::ZELKOR_KEY_PREFIX);
    const std::string drawn = bar(count, max, bar_width);
    print_out(fmt::format("{}{}{} {} {}",
                          std::string(k_indent, ' '),
                          name,
                          padding,
                          term::styled(term::Stream::out, drawn, ours ? term::green : term::cyan),
                          thousands(count)));
  }
}

// Gives 0 for a breakdown that is not an object, so callers need not check it first.
std::int64_t tool_calls(const Json& breakdown)
{
  std::int64_t total = 0;
  if (breakdown.is_object()) {
    for (const auto& item : breakdown.items()) {
      total = agents::base::saturating_add(total, agents::base::safe_int(item.value()));
    }
  }
  return total;
}

// An empty result means that there is no overlap with earlier work and so nothing to print.
// Otherwise the line reads like "includes 2 earlier checkpoints of this session, since 1a2b3c4;
// this commit's own share: ...".
std::string earlier_work_line(const agents::entire::OwnShare& own)
{
  if (!own.overlaps()) {
    return {};
  }
  constexpr std::size_t k_short_hash = 7;
  std::string line = "includes ";
  if (own.earlier_checkpoints > 0) {
    line += fmt::format("{} earlier {} of this session",
                        thousands(static_cast<std::int64_t>(own.earlier_checkpoints)),
                        own.earlier_checkpoints == 1 ? "checkpoint" : "checkpoints");
    if (!own.earlier_since.empty()) {
      line += ", since " + own.earlier_since.substr(0, k_short_hash);
    }
  } else {
    line += "earlier work of this session";
  }
  const std::int64_t calls = tool_calls(own.tool_breakdown);
  line += fmt::format("; this commit's own share: input {} · output {} · {} API {} · {} tool {}",
                      thousands(own.tokens.input),
                      thousands(own.tokens.output),
                      thousands(own.api_call_count),
                      own.api_call_count == 1 ? "call" : "calls",
                      thousands(calls),
                      calls == 1 ? "call" : "calls");
  return line;
}

// `cost` arrives as finished text, and an empty one drops the line. A missing model is shown as
// "unknown", whereas sub-agents, attribution, files, skills and tools disappear when they have no
// data.
void print_summary(const AgentTelemetry& t, const std::string& commit, std::string_view cost)
{
  print_out(term::styled(term::Stream::out,
                         fmt::format("Agent telemetry for {}", term::printable(commit)),
                         term::Style{ .bold = true }));
  print_out(label("Model") + (t.model ? term::styled(term::Stream::out, term::printable(*t.model), term::cyan)
                                      : std::string("unknown")));
  print_counts("Tokens", t.tokens);
  print_out(label("API calls") + thousands(t.api_call_count));
  if (!cost.empty()) {
    print_field("Cost", cost);
  }
  if (t.subagent_tokens) {
    print_counts("Sub-agents", *t.subagent_tokens);
  }
  if (t.agent_attribution) {
    const auto& a = *t.agent_attribution;
    print_out(label("Attribution") + fmt::format("{} agent lines · {} human lines added · {:.1f}% agent",
                                                 thousands(a.agent_lines),
                                                 thousands(a.human_added),
                                                 a.agent_percentage));
  }
  if (t.files_touched) {
    print_out(label("Files touched") + thousands(static_cast<std::int64_t>(t.files_touched->size())));
    for (const auto& file : *t.files_touched) {
      print_out("    " + term::styled(term::Stream::out, term::printable(file), term::cyan));
    }
  }
  if (!t.skills_used.empty()) {
    std::string skills;
    for (const auto& skill : t.skills_used) {
      skills += (skills.empty() ? "" : ", ") + term::printable(skill);
    }
    print_out(label("Skills") + skills);
  }
  // print_histogram walks the breakdown without checking its type, so the check is made here; it
  // also avoids a chart with a heading and no rows.
  if (t.tool_breakdown.is_object() && !t.tool_breakdown.empty()) {
    print_histogram(t.tool_breakdown);
  }
}

} // namespace zelkor_precommit::cli
