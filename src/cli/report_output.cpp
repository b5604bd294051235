/*
 * Renders a finished report view as a terminal table, Markdown, CSV or JSON lines. All forms read
 * the same ViewGroup and ViewSums figures and differ in how they show them: the table and Markdown
 * shorten, round and mark values for people, while CSV and JSON keep whole keys and exact numbers.
 * The table is printed directly, the other forms are returned to the caller. Small helpers word
 * keys, models, costs and footnotes so that the table and Markdown agree. A group has a commit
 * only in the view by commit, and the code for that view relies on it.
 */
#include "cli/report_output.hpp"

#include "cli/report_table.hpp"
#include "cli/telemetry_chart.hpp"
#include "foundation/environment.hpp"
#include "foundation/utf8.hpp"
#include "host/terminal.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <fmt/format.h>
#include <stdexcept>

namespace zelkor_precommit::cli {

namespace {

namespace term = zelkor_precommit::terminal;
using agents::base::saturating_add;

// A commit key is cut to the first width and a model list to at most the second. The third is what
// a subject keeps even when the terminal has no room left for it.
constexpr std::size_t k_commit_columns = 12;
constexpr std::size_t k_model_columns = 24;
constexpr std::size_t k_min_subject = 12;

// Indexed by the value of GroupBy, so the order here must follow the enum. A new view needs its
// title at the same position.
constexpr std::array<const char*, 8> k_key_titles = { "Commit", "Day",   "Week",  "Month",
                                                      "Author", "Agent", "Model", "Session" };

// Changes ASCII letters alone and leaves other bytes as they are, so multi-byte characters survive
// and the locale has no say.
std::string upper(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

std::string key_title(GroupBy by)
{
  return k_key_titles[static_cast<std::size_t>(by)];
}

// How a group's key reads in a table: a short hash, "unknown" for a key the data lacks.
std::string shown_key(const ViewGroup& group, GroupBy by)
{
  if (by == GroupBy::commit) {
    return group.key.substr(0, k_commit_columns);
  }
  return group.key.empty() ? "unknown" : term::printable(group.key);
}

// Joins the names with commas. An empty name reads "unknown" within the list, as in "a, unknown",
// and so does a group without any model.
std::string shown_models(const ViewSums& sums)
{
  std::string models;
  for (const std::string& model : sums.models()) {
    models +=
      (models.empty() ? "" : ", ") + (model.empty() ? std::string("unknown") : term::printable(model));
  }
  return models.empty() ? "unknown" : models;
}

// "$1.23", "$1.23*" when part is unpriced (the table's footnote says so), "unpriced", or "-" for
// a group without tokens.
std::string shown_cost(const pricing::Cost& cost)
{
  if (cost.priced()) {
    return pricing::format_usd(cost) + (cost.unpriced().empty() ? "" : "*");
  }
  return cost.unpriced().empty() ? "-" : "unpriced";
}

// Adds up over the models with a saturating sum, so huge counts stop at the limit instead of
// overflowing.
std::int64_t unpriced_tokens(const pricing::Cost& cost)
{
  std::int64_t tokens = 0;
  for (const auto& entry : cost.unpriced()) {
    tokens = saturating_add(tokens, entry.second);
  }
  return tokens;
}

// True when some group's cost carries the "*" of shown_cost. A group with no price at all reads
// "unpriced" and needs no footnote, so it does not count.
bool partly_unpriced(const ReportView& view)
{
  return std::any_of(view.groups.begin(), view.groups.end(), [](const ViewGroup& group) {
    return group.sums.cost().priced() && !group.sums.cost().unpriced().empty();
  });
}

// Makes text literal inside a table cell. An unescaped "|" would end the cell, and the other signs
// would start markup or HTML. "a|b <x>" becomes "a\|b &lt;x&gt;". Control characters go first,
// through printable, so a line break cannot split the row.
std::string markdown_cell(std::string_view text)
{
  std::string out;
  for (const char c : term::printable(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\\':
      case '|':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '#':
      case '~':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

// "model 1,234 tokens, unknown 56 tokens".
std::string unpriced_list(const pricing::Cost& cost, bool for_markdown)
{
  std::string list;
  for (const auto& [model, tokens] : cost.unpriced()) {
    const std::string name = model.empty() ? "unknown" : term::printable(model);
    list += fmt::format("{}{} {} tokens",
                        list.empty() ? "" : ", ",
                        for_markdown ? markdown_cell(name) : name,
                        thousands(tokens));
  }
  return list;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside. Thus `say "hi", ok` becomes `"say ""hi"", ok"`, while plain text passes unchanged.
std::string csv_field(std::string_view text)
{
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out = "\"";
  for (const char c : text) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  return out + "\"";
}

// The author date as git's %aI writes it, in the author's own zone; "" when unknown.
std::string author_date(const ViewCommit& commit)
{
  if (!commit.author_time) {
    return {};
  }
  // The time is shifted by the offset and then broken down as UTC, which gives the author's wall
  // clock without touching the process's time zone. Time 0 with an offset of -90 minutes becomes
  // -5400 and prints as 1969-12-31T22:30:00-01:30.
  const int offset = commit.author_utc_offset_minutes;
  const auto shifted =
    static_cast<std::time_t>(saturating_add(*commit.author_time, std::int64_t{ offset } * 60));
  std::tm parts{};
  // Fails when the year does not fit the structure; the date then counts as unknown.
  if (gmtime_r(&shifted, &parts) == nullptr) {
    return {};
  }
  // The sign is written separately, because -90 / 60 and -90 % 60 are both negative and would
  // print a minus sign twice.
  const int magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}",
                     parts.tm_year + 1900,
                     parts.tm_mon + 1,
                     parts.tm_mday,
                     parts.tm_hour,
                     parts.tm_min,
                     parts.tm_sec,
                     offset < 0 ? '-' : '+',
                     magnitude / 60,
                     magnitude % 60);
}

bool any_differs(const ReportView& view)
{
  return std::any_of(
    view.groups.begin(), view.groups.end(), [](const ViewGroup& group) { return group.sums.differs(); });
}

const std::string k_differs_note = "this commit's checkpoint figures include work counted elsewhere (earlier "
                                   "checkpoints of its sessions); the row shows its own share";
const std::string k_group_differs_note =
  "the checkpoint figures of some of its commits include work counted elsewhere (earlier checkpoints of "
  "their sessions); the row shows their own shares";

std::string differs_note(GroupBy by)
{
  return by == GroupBy::commit ? k_differs_note : k_group_differs_note;
}

const std::string k_estimate_note = "list-price estimate, not a bill";
const std::string k_tier_note = "long-context prices are not applied: tokens are priced at the base tier";

void print_out(const std::string& line)
{
  term::print_line(term::Stream::out, line);
}

std::string bold(std::string_view text)
{
  return term::styled(term::Stream::out, text, term::Style{ .bold = true });
}

// The first count is the commits with telemetry, the second those of the whole range: "Agent
// telemetry of 1 commit of 12 in HEAD". The grouping is named unless it is by commit.
std::string heading_of(const ReportView& view, const ViewContext& context)
{
  const auto commits = static_cast<std::int64_t>(view.totals.commits());
  std::string heading = fmt::format("Agent telemetry of {} {} of {} in {}",
                                    thousands(commits),
                                    commits == 1 ? "commit" : "commits",
                                    thousands(static_cast<std::int64_t>(context.range_commits)),
                                    term::printable(context.range));
  if (view.by != GroupBy::commit) {
    heading += ", by " + std::string(group_by_name(view.by));
  }
  return heading;
}

} // namespace

// The position of a name is the value of its ReportFormat, which parse_report_format relies on.
// Reordering one without the other would select the wrong format.
const std::vector<std::string>& report_format_names()
{
  static const std::vector<std::string> names = { "table", "json", "markdown", "csv" };
  return names;
}

ReportFormat parse_report_format(std::string_view name)
{
  const auto& names = report_format_names();
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) {
    throw std::invalid_argument(fmt::format("no such format: {}", name));
  }
  return static_cast<ReportFormat>(it - names.begin());
}

// Writes the amount by integer arithmetic, so no digit is lost to floating point.
// 1'230'000'000'000 splits into 1 and "230000000000", whose trailing zeros go, giving "1.23"; 5
// gives "0.000000000005", and a whole 2 dollars gives "2" without a point. The amount must not be
// negative.
std::string exact_usd(std::int64_t picodollars)
{
  constexpr std::int64_t k_dollar = 1'000'000'000'000;
  std::string fraction = fmt::format("{:012}", picodollars % k_dollar);
  while (!fraction.empty() && fraction.back() == '0') {
    fraction.pop_back();
  }
  return std::to_string(picodollars / k_dollar) + (fraction.empty() ? "" : "." + fraction);
}

Json view_line(const ViewGroup& group)
{
  Json line = Json::object();
  // A null commit marks a summed group. The two kinds of line have different members and share
  // just "own", so a reader can tell them apart by "commit" or "group".
  if (group.commit != nullptr) {
    line["commit"] = group.commit->commit;
    line["checkpoints"] = group.commit->checkpoints;
    line["telemetry"] = group.commit->telemetry;
  } else {
    line["group"] = group.key;
    line["commits"] = group.sums.commits();
  }
  line["own"] = group.sums.own_json();
  return line;
}

Json totals_line(const ReportView& view, const Json& unreadable)
{
  const ViewSums& sums = view.totals;
  Json totals = Json::object();
  totals["commits"] = sums.commits();
  const Json own = sums.own_json();
  totals["tokens"] = own["tokens"];
  totals["api_call_count"] = own["api_call_count"];
  totals["tool_breakdown"] = own["tool_breakdown"];
  // The cost is left out when there is none, so it is not mistaken for zero. "unpriced" is written
  // in any case, as {} when empty, and readers need not test for it.
  if (own.contains("cost_usd")) {
    totals["cost_usd"] = own["cost_usd"];
  }
  totals["unpriced"] = own.contains("unpriced") ? own["unpriced"] : Json::object();
  totals["overlaps"] = sums.overlaps();
  totals["unreadable"] = unreadable;
  Json line = Json::object();
  line["totals"] = std::move(totals);
  return line;
}

// Works in two passes: the first formats the figures and measures the columns, the second prints
// the kept texts at those widths. Nothing can be aligned before the widest row is known.
void print_view_table(const ReportView& view, const ViewContext& context)
{
  const bool commits = view.by == GroupBy::commit;
  print_out(bold(heading_of(view, context)));
  std::vector<std::string> headings;
  if (!commits) {
    headings.emplace_back("COMMITS");
  }
  for (const char* title : { "API CALLS", "INPUT", "OUTPUT", "TOOL CALLS", "COST" }) {
    headings.emplace_back(title);
  }
  // Headings, widths and the cells of a row are matched by index. A new column has to be added to
  // the headings and to the row at the same place, or the loops below would pair the wrong ones.
  std::vector<std::size_t> widths;
  for (const auto& title : headings) {
    widths.push_back(title.size());
  }
  std::size_t key_width = commits ? k_commit_columns : key_title(view.by).size();
  std::size_t model_width = std::string_view("MODEL").size();
  std::vector<std::vector<std::string>> figures;
  for (const ViewGroup& group : view.groups) {
    const ViewSums& sums = group.sums;
    std::vector<std::string> row;
    if (!commits) {
      row.push_back(thousands(static_cast<std::int64_t>(sums.commits())));
    }
    row.push_back(thousands(sums.api_call_count()));
    row.push_back(thousands(sums.tokens().input));
    row.push_back(thousands(sums.tokens().output));
    row.push_back(thousands(sums.tool_calls()));
    row.push_back(shown_cost(sums.cost()));
    for (std::size_t i = 0; i < widths.size(); ++i) {
      // Figures are measured in bytes, whereas keys and models use utf8_length, since their names
      // may hold multi-byte characters.
      widths[i] = std::max(widths[i], row[i].size());
    }
    figures.push_back(std::move(row));
    if (commits) {
      // A long model list widens its column up to the cap and is cut when printed, so one commit
      // with many models does not push the subjects away.
      model_width =
        std::max(model_width, std::min(k_model_columns, foundation::utf8_length(shown_models(sums))));
    } else {
      key_width = std::max(key_width, foundation::utf8_length(shown_key(group, view.by)));
    }
  }
  // The columns before the subject, each with its gap of two. By commit, with models at the cap
  // and figures no wider than their headings, that is 14 + 26 + 44 = 84.
  std::size_t fixed = key_width + 2 + (commits ? model_width + 2 : 0);
  for (const std::size_t width : widths) {
    fixed += width + 2;
  }
  // Cut to a width only where one is known: into a file or a pager, a subject stays whole.
  const bool bounded = term::is_terminal(term::Stream::out) || !foundation::env("COLUMNS").empty();
  const std::size_t total_width = term::columns();
  // With 84 fixed, 120 columns leave 36 for the subject. At 90 columns the test 90 > 96 fails and
  // the minimum of 12 is used, so the line may run over. The test also keeps the unsigned
  // subtraction from wrapping.
  const std::size_t subject_width = !bounded                              ? std::string::npos
                                    : total_width > fixed + k_min_subject ? total_width - fixed
                                                                          : k_min_subject;
  std::string heading = pad_right(upper(key_title(view.by)), key_width) + "  ";
  for (std::size_t i = 0; i < headings.size(); ++i) {
    heading += pad_left(headings[i], widths[i]) + "  ";
  }
  heading += commits ? pad_right("MODEL", model_width) + "  SUBJECT" : "";
  // A grouped view has no further column, so the gap after the last heading is taken off.
  print_out(bold(commits ? heading : heading.substr(0, heading.size() - 2)));
  for (std::size_t g = 0; g < view.groups.size(); ++g) {
    const ViewGroup& group = view.groups[g];
    // The mark takes the place of the gap after the key, so the columns stay where they are.
    std::string line =
      term::styled(term::Stream::out, pad_right(shown_key(group, view.by), key_width), term::yellow) +
      (group.sums.differs() ? "* " : "  ");
    for (std::size_t i = 0; i < widths.size(); ++i) {
      // Likewise the last figure of a grouped row gets no gap, which avoids trailing blanks.
      line += pad_left(figures[g][i], widths[i]) + (commits || i + 1 < widths.size() ? "  " : "");
    }
    if (commits) {
      // Cut first and then padded, so that shorter and longer lists both take exactly the column's
      // width.
      line += pad_right(fit(shown_models(group.sums), model_width), model_width) + "  ";
      line += fit(term::printable(group.commit->subject), subject_width);
    }
    print_out(line);
  }
  if (any_differs(view)) {
    print_out("* " + differs_note(view.by));
  }
  // The asterisk has two meanings by position: after the key it marks differing checkpoint
  // figures, after a cost it marks unpriced tokens. Both notes can appear together.
  if (partly_unpriced(view)) {
    print_out("* after a cost: part of its tokens are unpriced");
  }

  const ViewSums& totals = view.totals;
  print_out("");
  print_out(bold("Totals"));
  print_counts("Tokens", totals.tokens());
  print_field("API calls", thousands(totals.api_call_count()));
  const pricing::Cost& cost = totals.cost();
  print_field("Cost",
              cost.priced() ? fmt::format("≈ {} at list prices ({}; {})",
                                          pricing::format_usd(cost),
                                          k_estimate_note,
                                          term::printable(context.prices))
                            : fmt::format("none priced ({})", term::printable(context.prices)));
  if (!cost.unpriced().empty()) {
    print_field("Unpriced", unpriced_list(cost, false));
  }
  if (cost.base_tier_only()) {
    print_field("", k_tier_note);
  }
  // The histogram is left out when no tools were called.
  const Json breakdown = totals.own_json()["tool_breakdown"];
  if (!breakdown.empty()) {
    print_histogram(breakdown);
  }
}

// Returns the whole table with its total and footnotes, ending in a line break as print_text
// expects. Texts from commits and models pass through markdown_cell, since the result is meant to
// be pasted where Markdown is rendered.
std::string view_markdown(const ReportView& view, const ViewContext& context)
{
  const bool commits = view.by == GroupBy::commit;
  std::string out = "### " + markdown_cell(heading_of(view, context)) + "\n\n";
  out += "| " + key_title(view.by) + (commits ? " | Subject | Model" : " | Commits") +
         " | API calls | Input | Output | Tool calls | Cost |\n";
  // The number of cells must equal that of the header, or the table is not recognised: 3 + 5 by
  // commit, 2 + 5 otherwise. The colon aligns figures to the right.
  out += commits ? "| --- | --- | --- |" : "| --- | ---: |";
  out += " ---: | ---: | ---: | ---: | ---: |\n";
  for (const ViewGroup& group : view.groups) {
    const ViewSums& sums = group.sums;
    // The hash stands in a code span, where a backslash would show, so it is not escaped; other
    // keys are free text and need it.
    out += "| " + (commits ? "`" + group.key.substr(0, k_commit_columns) + "`"
                           : markdown_cell(shown_key(group, view.by)));
    out += group.sums.differs() ? "\\*" : "";
    if (commits) {
      out += " | " + markdown_cell(group.commit->subject) + " | " + markdown_cell(shown_models(sums));
    } else {
      out += " | " + thousands(static_cast<std::int64_t>(sums.commits()));
    }
    // The cost is escaped as well, because "$1.23*" carries an asterisk that could open emphasis.
    out += fmt::format(" | {} | {} | {} | {} | {} |\n",
                       thousands(sums.api_call_count()),
                       thousands(sums.tokens().input),
                       thousands(sums.tokens().output),
                       thousands(sums.tool_calls()),
                       markdown_cell(shown_cost(sums.cost())));
  }
  const ViewSums& totals = view.totals;
  const pricing::Cost& cost = totals.cost();
  out += fmt::format("\n**Total: {}** · {} {} · input {} · output {} · {} API calls · {} tool calls\n",
                     cost.priced() ? "≈ " + pricing::format_usd(cost) + " at list prices" : "no cost priced",
                     thousands(static_cast<std::int64_t>(totals.commits())),
                     totals.commits() == 1 ? "commit" : "commits",
                     thousands(totals.tokens().input),
                     thousands(totals.tokens().output),
                     thousands(totals.api_call_count()),
                     thousands(totals.tool_calls()));
  if (any_differs(view)) {
    out += "\n\\* " + markdown_cell(differs_note(view.by)) + "\n";
  }
  if (!cost.unpriced().empty()) {
    out += "\nUnpriced" +
           std::string(partly_unpriced(view) ? " (\\* marks a cost that leaves some out)" : "") + ": " +
           unpriced_list(cost, true) + "\n";
  }
  // Closes the text in all cases, so a table copied elsewhere still says that its costs are
  // estimates and which prices they rest on.
  out += "\n" + markdown_cell(k_estimate_note + " (" + context.prices + ")") +
         (cost.base_tier_only() ? "; " + markdown_cell(k_tier_note) : "") + "\n";
  return out;
}

// Meant for programs: keys are whole, numbers have no thousands separators and texts are not made
// printable. An empty key stays empty instead of reading "unknown".
std::string view_csv(const ReportView& view)
{
  const bool commits = view.by == GroupBy::commit;
  std::string out = group_by_name(view.by);
  out += commits ? ",author_email,author_date,subject,models" : ",commits";
  out += ",api_calls,input_tokens,output_tokens,cache_read_tokens,cache_creation_tokens,"
         "input_uncached_tokens,tool_calls,cost_usd,unpriced_tokens\r\n";
  for (const ViewGroup& group : view.groups) {
    const ViewSums& sums = group.sums;
    std::string line = csv_field(group.key);
    if (commits) {
      std::string models;
      for (const std::string& model : sums.models()) {
        models += (models.empty() ? "" : " ") + model;
      }
      // The date is not quoted, as its digits, dashes, colons and sign never need it. An unknown
      // author leaves the field empty, so the columns keep their places.
      line += "," + csv_field(group.commit->author_email.value_or("")) + "," + author_date(*group.commit) +
              "," + csv_field(group.commit->subject) + "," + csv_field(models);
    } else {
      line += "," + std::to_string(sums.commits());
    }
    const auto& t = sums.tokens();
    // The values follow the order of the header above. An empty cost_usd means that nothing was
    // priced, which differs from a cost of 0, and unpriced_tokens tells how much the cost leaves
    // out.
    line += fmt::format(",{},{},{},{},{},{},{},{},{}\r\n",
                        sums.api_call_count(),
                        t.input,
                        t.output,
                        t.cache_read,
                        t.cache_creation,
                        t.input_uncached,
                        sums.tool_calls(),
                        sums.cost().priced() ? exact_usd(sums.cost().picodollars()) : "",
                        unpriced_tokens(sums.cost()));
    out += line;
  }
  return out;
}

} // namespace zelkor_precommit::cli
