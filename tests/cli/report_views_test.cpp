// The report's views over a small history that crosses days, ISO weeks, a year, authors, agents
// and models; markdown and CSV read back by parsers of their own.

#include "cli/report_output.hpp"
#include "cli/report_views.hpp"
#include "foundation/process.hpp"
#include "host/pricing/price_table.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace zelkor_precommit;
using namespace zelkor_precommit::cli;
using agents::base::TokenCounts;

namespace {

// The table is parsed on the first call and kept for the rest of the run, so the reference each
// test passes to build_view stays valid. It replaces the built-in prices, which keeps the expected
// costs fixed.
const pricing::PriceTable& prices()
{
  // Prices are dollars per token, so 3e-06 is 3,000,000 picodollars. small-model has no cache
  // prices, so its 60 cache reads and 40 cache writes add nothing to its cost: 500 uncached and 50
  // output tokens make exactly $0.00075. Changing a price here changes the sums expected in the
  // JSON and CSV tests.
  static const pricing::PriceTable table = pricing::PriceTable::parse(
    R"({"big-model": {"input_cost_per_token": 3e-06, "output_cost_per_token": 1.5e-05,
                      "cache_read_input_token_cost": 3e-07, "cache_creation_input_token_cost": 3.75e-06,
                      "cache_creation_input_token_cost_above_1hr": 6e-06},
        "small-model": {"input_cost_per_token": 1e-06, "output_cost_per_token": 5e-06}})",
    "test");
  return table;
}

// Builds a row whose total input is the uncached tokens plus a fixed 100 of cache: 60 read and 40
// written. Of the 40 written, 10 are 1-hour writes, which leaves 30 at the 5-minute price. Calls,
// skills and tools are the same in each row, so a group of n rows has 3n API calls and 3n tool
// calls.
ViewRow row(std::string agent,
            std::string model,
            std::string session,
            std::int64_t uncached,
            std::int64_t output)
{
  return { .agent = std::move(agent),
           .model = std::move(model),
           .session_id = std::move(session),
           .tokens = { .input = uncached + 100,
                       .output = output,
                       .cache_read = 60,
                       .cache_creation = 40,
                       .input_uncached = uncached },
           .cache_creation_1h = 10,
           .api_call_count = 3,
           .skills_used = { "review", "zelkor-memory" },
           .tool_breakdown = { { "Bash", 2 }, { "Read", 1 } } };
}

// Unix time of a UTC moment.
std::int64_t utc(int year, int month, int day, int hour, int minute)
{
  // The zeroed struct leaves the seconds at 0. tm counts years from 1900 and months from 0, hence
  // the two subtractions below.
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  // timegm reads the fields as UTC whatever TZ says, so the history holds the same moments inside
  // a ZoneScope; mktime would shift them.
  return static_cast<std::int64_t>(timegm(&parts));
}

// Newest first. 2026-03-09 00:30 UTC is Sunday evening in New York (still ISO week 10); 2025-12-29
// is in ISO week 1 of 2026.
std::vector<ViewCommit> history()
{
  // The overlaps between commits are what the grouping tests count: session s1 runs through c1, c2
  // and c3, big-model through c1, c2 and c4, and c1 and c3 each hold two agents. Changing a row
  // means recounting the expectations in several tests.
  std::vector<ViewCommit> commits;
  // The subject carries a pipe, HTML, asterisks, a comma and quotes, so one string tests both the
  // markdown and the CSV escaping. At its offset of -240 minutes the author's clock shows 20:30 on
  // 8 March.
  commits.push_back({ .commit = "c1c1c1c1c1c1c1c1",
                      .subject = "Split | <b>parser</b> *now*, \"quoted\"",
                      .author_email = "ann@example.com",
                      .author_time = utc(2026, 3, 9, 0, 30),
                      .author_utc_offset_minutes = -240,
                      .rows = { row("Claude Code", "big-model", "s1", 1000, 200),
                                row("Codex", "small-model", "s2", 500, 50) } });
  commits.push_back({ .commit = "c2c2c2c2c2c2c2c2",
                      .subject = "Fix the build",
                      .author_email = "bob@example.com",
                      .author_time = utc(2026, 3, 6, 12, 0),
                      .rows = { row("Claude Code", "big-model", "s1", 300, 30) } });
  commits.push_back(
    { .commit = "c3c3c3c3c3c3c3c3",
      .subject = "Line one\nline two",
      .author_email = "ann@example.com",
      .author_time = utc(2026, 2, 28, 23, 30),
      .author_utc_offset_minutes = 60,
      .rows = { row("Codex", "mystery-model", "s3", 70, 7), row("Claude Code", "", "s1", 20, 2) } });
  commits.push_back({ .commit = "c4c4c4c4c4c4c4c4",
                      .subject = "Start",
                      .author_email = "bob@example.com",
                      .author_time = utc(2025, 12, 29, 9, 0),
                      .rows = { row("Claude Code", "big-model", "s0", 10, 1) } });
  return commits;
}

// The keys keep the order of the view's groups, so comparing them checks the sorting as well as
// the grouping.
std::vector<std::string> keys(const ReportView& view)
{
  std::vector<std::string> out;
  for (const auto& group : view.groups) {
    out.push_back(group.key);
  }
  return out;
}

// Local time is $TZ's, read again for each test.
class ZoneScope
{
public:
  explicit ZoneScope(const char* zone)
    : m_env("TZ", zone)
  {
    // m_env is initialised before this body runs, so tzset reads the new TZ. Without the call, the
    // C library may go on using the zone it loaded earlier.
    tzset();
  }
  ~ZoneScope() { tzset(); }

private:
  zelkor_test::ScopedEnv m_env;
};

} // namespace

// Adds up the groups of each view by hand and compares them with the commit view's totals, so a
// row that is lost or counted twice by a grouping shows up as a different sum.
TEST(ReportViews, EveryViewAddsUpToTheCommitView)
{
  const auto commits = history();
  const ReportView by_commit = build_view(commits, GroupBy::commit, Zone::utc, prices());
  const ViewSums& all = by_commit.totals;
  ASSERT_EQ(all.commits(), 4u);
  // The total counts as priced although two of its rows have no price; those tokens are listed in
  // unpriced() instead.
  ASSERT_TRUE(all.cost().priced());
  // The views come from group_by_names(), so a view added to that list is checked here without a
  // change to the test.
  for (const std::string& name : group_by_names()) {
    SCOPED_TRACE(name);
    const ReportView view = build_view(commits, parse_group_by(name), Zone::utc, prices());
    TokenCounts tokens;
    std::int64_t calls = 0;
    std::int64_t tools = 0;
    pricing::Cost cost;
    for (const auto& group : view.groups) {
      tokens.input += group.sums.tokens().input;
      tokens.output += group.sums.tokens().output;
      tokens.cache_read += group.sums.tokens().cache_read;
      tokens.cache_creation += group.sums.tokens().cache_creation;
      tokens.input_uncached += group.sums.tokens().input_uncached;
      calls += group.sums.api_call_count();
      tools += group.sums.tool_calls();
      cost.add(group.sums.cost());
    }
    EXPECT_EQ(tokens, all.tokens());
    EXPECT_EQ(calls, all.api_call_count());
    EXPECT_EQ(tools, all.tool_calls());
    // Costs are compared as picodollars, not as floating-point dollars, so the order in which
    // groups are added cannot cause a rounding difference.
    EXPECT_EQ(cost.picodollars(), all.cost().picodollars());
    // The same models and tokens; their order is the groups'.
    using Unpriced = std::map<std::string, std::int64_t>;
    EXPECT_EQ(Unpriced(cost.unpriced().begin(), cost.unpriced().end()),
              Unpriced(all.cost().unpriced().begin(), all.cost().unpriced().end()));
    EXPECT_EQ(view.totals.own_json(), all.own_json());
  }
  // The unpriced rows are listed, not priced at $0: the mystery model and the row without one.
  EXPECT_EQ(all.cost().unpriced(),
            (std::vector<std::pair<std::string, std::int64_t>>{ { "mystery-model", 177 }, { "", 122 } }));
}

TEST(ReportViews, GroupKeysAndCommitCounts)
{
  const auto commits = history();
  struct Case
  {
    GroupBy by;
    std::vector<std::string> keys;
    std::vector<std::size_t> commits;
  };
  // Date views run from newest to oldest, while models and sessions are in key order: s0 comes
  // first although only the oldest commit has it, and the empty model name sorts before the
  // others. Agent counts add up to 6 for 4 commits, because c1 and c3 each have rows of both
  // agents and count once in each group.
  const std::vector<Case> cases = {
    { GroupBy::day, { "2026-03-09", "2026-03-06", "2026-02-28", "2025-12-29" }, { 1, 1, 1, 1 } },
    { GroupBy::week, { "2026-W11", "2026-W10", "2026-W09", "2026-W01" }, { 1, 1, 1, 1 } },
    { GroupBy::month, { "2026-03", "2026-02", "2025-12" }, { 2, 1, 1 } },
    { GroupBy::author, { "ann@example.com", "bob@example.com" }, { 2, 2 } },
    { GroupBy::agent, { "Claude Code", "Codex" }, { 4, 2 } },
    { GroupBy::model, { "", "big-model", "mystery-model", "small-model" }, { 1, 3, 1, 1 } },
    { GroupBy::session, { "s0", "s1", "s2", "s3" }, { 1, 3, 1, 1 } },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(group_by_name(c.by));
    const ReportView view = build_view(commits, c.by, Zone::utc, prices());
    EXPECT_EQ(keys(view), c.keys);
    std::vector<std::size_t> counts;
    for (const auto& group : view.groups) {
      counts.push_back(group.sums.commits());
    }
    EXPECT_EQ(counts, c.commits);
  }
  // A commit split by its rows keeps its figures whole across its groups.
  const ReportView by_agent = build_view(commits, GroupBy::agent, Zone::utc, prices());
  // groups[1] is Codex: 500 uncached tokens from c1 and 70 from c3. The Claude Code rows of the
  // same commits stay out.
  EXPECT_EQ(by_agent.groups[1].sums.tokens().input_uncached, 570);
}

TEST(ReportViews, LocalDatesFollowTheZoneAndUtcDoesNot)
{
  const ZoneScope zone("America/New_York");
  const auto commits = history();
  // Local means the zone of whoever runs the report, not the author's offset: c3 stays on 28
  // February, though its author's clock already showed 1 March.
  EXPECT_EQ(keys(build_view(commits, GroupBy::day, Zone::local, prices())),
            (std::vector<std::string>{ "2026-03-08", "2026-03-06", "2026-02-28", "2025-12-29" }));
  // Sunday the 8th still belongs to week 10 there, with the Friday before it.
  const ReportView weeks = build_view(commits, GroupBy::week, Zone::local, prices());
  // c1 moves from week 11 to week 10 and joins c2 there, so four commits make three groups.
  EXPECT_EQ(keys(weeks), (std::vector<std::string>{ "2026-W10", "2026-W09", "2026-W01" }));
  EXPECT_EQ(weeks.groups[0].sums.commits(), 2u);
  // Asked for inside the New York scope on purpose: the UTC date must not follow TZ.
  EXPECT_EQ(keys(build_view(commits, GroupBy::day, Zone::utc, prices()))[0], "2026-03-09");
}

TEST(ReportViews, IsoWeeksAtYearEnds)
{
  // An ISO week belongs to the year that holds its Thursday. Monday 2024-12-30 has its Thursday on
  // 2 January 2025, so it is 2025-W01; Friday 2027-01-01 follows Thursday 2026-12-31, so both are
  // in 2026-W53.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
    { utc(2021, 1, 3, 12, 0), "2020-W53" }, // a Sunday in the last week of 2020
    { utc(2021, 1, 4, 12, 0), "2021-W01" },   { utc(2024, 12, 30, 12, 0), "2025-W01" },
    { utc(2026, 12, 31, 12, 0), "2026-W53" }, { utc(2027, 1, 1, 12, 0), "2026-W53" },
  };
  for (const auto& [time, week] : cases) {
    EXPECT_EQ(date_key(time, GroupBy::week, Zone::utc), week) << time;
  }
}

TEST(ReportViews, JsonLinesOfGroupsAndTotals)
{
  const auto commits = history();
  const ReportView view = build_view(commits, GroupBy::author, Zone::utc, prices());
  // groups[1] is bob, with one row in c2 and one in c4: 300 + 10 uncached tokens, 30 + 1 output
  // and twice the fixed cache figures of row().
  const Json line = view_line(view.groups[1]);
  EXPECT_EQ(line["group"], "bob@example.com");
  EXPECT_EQ(line["commits"], 2);
  const Json& own = line["own"];
  EXPECT_EQ(own["tokens"]["input_uncached"], 310);
  EXPECT_EQ(own["api_call_count"], 6);
  EXPECT_EQ(own["tool_breakdown"], (Json{ { "Bash", 4 }, { "Read", 2 } }));
  // Both rows name the same two skills, and the merged list holds each once, while the tool counts
  // above are added up.
  EXPECT_EQ(own["skills_used"], (Json{ "review", "zelkor-memory" }));
  EXPECT_EQ(own["zelkor_tool_usage"], (Json{ { "skills", { "zelkor-memory" } } }));
  // 310 uncached, 120 cache reads, 60 5-minute and 20 1-hour writes, 31 output at big-model's prices.
  const std::int64_t picodollars =
    310 * 3'000'000LL + 120 * 300'000LL + 60 * 3'750'000LL + 20 * 6'000'000LL + 31 * 15'000'000LL;
  // The sum is 1,776,000,000 picodollars, or $0.001776. The 80 cache writes have to be split into
  // 60 and 20, since 1-hour writes cost more.
  EXPECT_DOUBLE_EQ(own["cost_usd"].get<double>(), static_cast<double>(picodollars) / 1e12);
  EXPECT_FALSE(own.contains("unpriced"));

  const Json totals = totals_line(view)["totals"];
  EXPECT_EQ(totals["commits"], 4);
  // Unpriced figures count input, cache and output together: 70 + 100 + 7 = 177 for mystery-model
  // and 20 + 100 + 2 = 122 for the row without a model.
  EXPECT_EQ(totals["unpriced"], (Json{ { "mystery-model", 177 }, { "", 122 } }));
  const Json ann = view_line(view.groups[0])["own"];
  // Both unpriced rows are in c3, a commit of ann's, so her group lists the same tokens as the
  // totals.
  EXPECT_EQ(ann["unpriced"], totals["unpriced"]);

  // Nothing priced: no cost at all, not $0.
  std::vector<ViewCommit> unknown = { { .commit = "c9",
                                        .rows = { row("Codex", "mystery-model", "s", 1, 1) } } };
  const ReportView none = build_view(unknown, GroupBy::commit, Zone::utc, prices());
  EXPECT_FALSE(view_line(none.groups[0])["own"].contains("cost_usd"));
  EXPECT_FALSE(totals_line(none)["totals"].contains("cost_usd"));
}

namespace {

// The cells of a markdown table row: split at pipes that no backslash escapes, then unescaped.
std::vector<std::string> markdown_cells(const std::string& line)
{
  std::vector<std::string> cells;
  std::string cell;
  // Starts at 1 to step over the pipe that opens the row. A cell is stored when its closing pipe
  // is reached, so text after the last pipe is dropped.
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      cell += line[++i];
    } else if (line[i] == '|') {
      // Trims the padding around the cell. The cell must hold something other than spaces: with
      // none, find_first_not_of gives npos and substr throws.
      cells.push_back(cell.substr(cell.find_first_not_of(' '),
                                  cell.find_last_not_of(' ') - cell.find_first_not_of(' ') + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  for (auto& c : cells) {
    // The ampersand comes last so that an escaped entity stays text: "&amp;lt;" ends as "&lt;" and
    // is not turned into "<".
    for (const auto& [entity, text] : std::vector<std::pair<std::string, std::string>>{
           { "&lt;", "<" }, { "&gt;", ">" }, { "&amp;", "&" } }) {
      for (std::size_t at; (at = c.find(entity)) != std::string::npos;) {
        c.replace(at, entity.size(), text);
      }
    }
  }
  return cells;
}

} // namespace

TEST(ReportViews, MarkdownReadsBackAsATable)
{
  const auto commits = history();
  const ViewContext context{ "main..HEAD", 7, "built-in table of 2026-07-24" };
  const std::string text = view_markdown(build_view(commits, GroupBy::commit, Zone::utc, prices()), context);
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << "no colour";
    if (line.starts_with("|")) {
      rows.push_back(markdown_cells(line));
    }
  }
  // The two extra rows are the heading and the separator under it, so commit i is at rows[i + 2].
  ASSERT_EQ(rows.size(), 2 + commits.size());
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{
              "Commit", "Subject", "Model", "API calls", "Input", "Output", "Tool calls", "Cost" }));
  for (const auto& r : rows) {
    // A pipe left unescaped would add cells, and the line break in c3's subject, if kept, would
    // cut its row short.
    EXPECT_EQ(r.size(), 8u);
  }
  // The subject's pipe, markup and HTML stay text inside its cell.
  EXPECT_EQ(rows[2][0], "`c1c1c1c1c1c1`");
  EXPECT_EQ(rows[2][1], commits[0].subject);
  EXPECT_EQ(rows[2][2], "big-model, small-model");
  // Input includes the cache tokens: 1,000 + 100 from one row of c1 and 500 + 100 from the other.
  EXPECT_EQ(rows[2][4], "1,700");
  EXPECT_EQ(rows[4][7], "unpriced"); // its models have no price: not $0
  EXPECT_NE(text.find("**Total: ≈ $"), std::string::npos);
  EXPECT_NE(text.find("Unpriced"), std::string::npos);
  EXPECT_NE(text.find("list-price estimate, not a bill (built-in table of 2026-07-24)"), std::string::npos);
}

// A commit whose own share differs from its checkpoints' figures marks its row, and any group
// holding it, with one footnote; the overlaps count the commits whose figures held earlier work.
TEST(ReportViews, AnOwnShareThatDiffersIsMarked)
{
  auto commits = history();
  // c2 is by bob, so the author view must mark his group and leave ann's plain.
  commits[1].differs = true;
  commits[1].overlaps = true;
  const ViewContext context{ "HEAD", 4, "built-in table of 2026-07-24" };
  struct Case
  {
    GroupBy by;
    std::string marked_row; // the start of the marked row
    std::string plain_row;
  };
  // The marker is an escaped asterisk, which markdown shows as a plain one. It stands outside the
  // backticks, because inside a code span the backslash would be shown too.
  for (const auto& c : { Case{ GroupBy::commit, "| `c2c2c2c2c2c2`\\* |", "| `c1c1c1c1c1c1` |" },
                         Case{ GroupBy::author, "| bob@example.com\\* |", "| ann@example.com |" } }) {
    SCOPED_TRACE(group_by_name(c.by));
    const ReportView view = build_view(commits, c.by, Zone::utc, prices());
    const std::string text = view_markdown(view, context);
    // The leading line break ties the match to the start of a line, so the text cannot match in
    // the middle of another row.
    EXPECT_NE(text.find("\n" + c.marked_row), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + c.plain_row), std::string::npos) << text;
    EXPECT_NE(text.find("\n\\* "), std::string::npos) << text;
    EXPECT_EQ(totals_line(view)["totals"]["overlaps"], 1);
  }
  EXPECT_EQ(
    view_markdown(build_view(history(), GroupBy::commit, Zone::utc, prices()), context).find("\n\\* "),
    std::string::npos);
}

TEST(ReportViews, CsvReadsBackWithPythonsReader)
{
  const auto commits = history();
  zelkor_test::TempDir dir;
  const auto file = dir.path() / "report.csv";
  for (const GroupBy by : { GroupBy::commit, GroupBy::model }) {
    SCOPED_TRACE(group_by_name(by));
    const ReportView view = build_view(commits, by, Zone::utc, prices());
    zelkor_test::write_text(file, view_csv(view));
    // Needs python3 on the path. newline='' leaves line breaks inside quoted fields as they are,
    // and strict=True makes malformed CSV raise an error, so the process fails and the assertion
    // below prints its stderr.
    const auto result =
      foundation::run_process({ .argv = { "python3",
                                          "-c",
                                          "import csv, json, sys\n"
                                          "with open(sys.argv[1], newline='') as f:\n"
                                          "    print(json.dumps(list(csv.DictReader(f, strict=True))))",
                                          file.string() } });
    ASSERT_TRUE(result.succeeded()) << result.err;
    const Json rows = Json::parse(result.out);
    ASSERT_EQ(rows.size(), view.groups.size());
    std::int64_t input = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The key column is named after the view, for example "model", so the view's name is also
      // the field to look up.
      EXPECT_EQ(rows[i][group_by_name(by)], view.groups[i].key);
      // DictReader gives each field as a string, so the number has to be parsed.
      input += std::stoll(rows[i]["input_tokens"].get<std::string>());
    }
    EXPECT_EQ(input, view.totals.tokens().input);
    if (by == GroupBy::commit) {
      EXPECT_EQ(rows[0]["subject"], commits[0].subject);
      EXPECT_EQ(rows[2]["subject"], "Line one\nline two");
      // author_date is written in the author's own offset even though the view was built with
      // Zone::utc.
      EXPECT_EQ(rows[0]["author_date"], "2026-03-08T20:30:00-04:00");
      EXPECT_EQ(rows[2]["author_date"], "2026-03-01T00:30:00+01:00");
      EXPECT_EQ(rows[3]["models"], "big-model");
    } else {
      // This row is the group without a model name. Its cost is left blank, not written as 0, and
      // its tokens appear in the next column.
      EXPECT_EQ(rows[0]["cost_usd"], "");
      EXPECT_EQ(rows[0]["unpriced_tokens"], "122");
      // 500 uncached + 50 output at small-model's prices, exact.
      EXPECT_EQ(rows[3]["cost_usd"], "0.00075");
    }
  }
}

TEST(ReportViews, ExactDollars)
{
  // A dollar is 10^12 picodollars, so twelve decimals are enough for an exact figure. Trailing
  // zeros go, and so does the point when nothing follows it: 37,500,000,000 gives 0.0375, while a
  // single picodollar above one dollar still shows.
  EXPECT_EQ(exact_usd(0), "0");
  EXPECT_EQ(exact_usd(37'500'000'000), "0.0375");
  EXPECT_EQ(exact_usd(12'000'000'000'000), "12");
  EXPECT_EQ(exact_usd(1'000'000'000'001), "1.000000000001");
}
