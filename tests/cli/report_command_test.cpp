// The real zelkor executable: `zelkor report` over a history of checkpointed and plain commits.

#include "agents/entire/entire_adapter.hpp"
#include "host/json.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/pty_process.hpp"
#include "support/zelkor_run.hpp"

#include <algorithm>
#include <climits>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace zelkor_precommit;
using zelkor_test::CheckpointRepo;
using zelkor_test::k_zelkor;
using zelkor_test::lines_of;
using zelkor_test::TempDir;

namespace {

// Builds git histories whose commits name agent checkpoints, runs the real executable over them
// and checks its JSON lines, table, markdown and CSV. One fixture holds shared, missing and absent
// checkpoints, and its expected sums come partly from `zelkor telemetry` on the same commits and
// partly from figures set in the helpers. A second history has fixed dates, authors, agents and
// models, for grouping and date limits. The central rule under test is that work named by two
// commits is counted once, in the older one, so the "own" shares add up to the totals.
foundation::ProcessResult zelkor_100_columns(const std::vector<std::string>& args)
{
  // A fixed width keeps the table from depending on the terminal the tests run in.
  return zelkor_test::run_zelkor(args,
                                 { .environment = { { "NO_COLOR", std::nullopt }, { "COLUMNS", "100" } } });
}

// The call count also sets the session id and the model, so sessions that should differ need
// different counts: an even count gives m0 and an odd one m1. Output is 7 tokens throughout.
// Doubled braces are fmt's way to write one brace.
std::string metadata(int calls, int input)
{
  return fmt::format(R"({{"session_id": "s{}", "model": "m{}", "token_usage": {{"input_tokens": {},
                         "output_tokens": 7, "api_call_count": {}}}}})",
                     calls,
                     calls % 2,
                     input,
                     calls);
}

// `count` calls of each of the tools `first`, `first + 1`, ... `first + kinds - 1`.
std::string transcript(int first, int kinds, int count)
{
  std::string text;
  for (int k = first; k < first + kinds; ++k) {
    for (int i = 0; i < count; ++i) {
      // The line end is a separate literal because \n in a raw string would be a backslash and an
      // n.
      text += fmt::format(R"({{"type":"tool_use","name":"tool{}"}})"
                          "\n",
                          k);
    }
  }
  return text;
}

// Checkpoint `id` on the branch, its manifest listing one session.
void add_checkpoint(zelkor_test::TreeFiles& files,
                    const std::string& id,
                    const std::string& session_metadata,
                    const std::string& full)
{
  // The first two characters of the id are a folder of their own: aa0000000001 is stored under
  // aa/0000000001/.
  const std::string root = id.substr(0, 2) + "/" + id.substr(2) + "/";
  // The manifest's paths start with "/", counted from the root of the tree, while the keys of
  // `files` do not.
  files[root + "metadata.json"] = fmt::format(
    R"({{"sessions": [{{"metadata": "/{0}0/metadata.json", "transcript": "/{0}0/full.jsonl"}}]}})", root);
  files[root + "0/metadata.json"] = session_metadata;
  files[root + "0/full.jsonl"] = full;
}

// Newest first: a checkpoint in its own ref, one named but missing, a plain commit, one on the
// branch with 30 kinds of tool, a squash commit naming two of them, one more on the branch.
class ReportCommand : public ::testing::Test
{
protected:
  // Commits are made oldest first, since git history grows that way, and the list is turned round
  // at the end. Tools 0 to 29, 20 to 49 and 40 to 59 overlap on purpose: together they make 60
  // kinds, used 1 to 6 times each, which the folding into "other" needs.
  void SetUp() override
  {
    zelkor_test::TreeFiles branch;
    add_checkpoint(branch, "aa0000000001", metadata(3, 100), transcript(0, 30, 2));
    add_checkpoint(branch, "bb0000000002", metadata(5, 200), transcript(20, 30, 1));
    add_checkpoint(branch, "cc0000000003", metadata(8, 400), transcript(40, 20, 3));
    m_repo.set_checkpoints(branch);
    // m_commits takes the commits that have telemetry; the results of the plain commit and of the
    // one naming dd0000000004 are dropped. Tests reach those two as HEAD~2 and HEAD~1.
    m_commits.push_back(m_repo.commit_with_checkpoint("cc0000000003"));
    m_commits.push_back(
      m_repo.commit("Squash\n\nEntire-Checkpoint: aa0000000001\nEntire-Checkpoint: bb0000000002"));
    m_commits.push_back(m_repo.commit_with_checkpoint("aa0000000001"));
    m_repo.commit("plain");
    m_repo.commit_with_checkpoint("dd0000000004");
    m_commits.push_back(m_repo.commit_with_sessions("01KA0000000000000000000001",
                                                    { { metadata(2, 50), transcript(0, 2, 4) } }));
    // Afterwards index 0 is the commit with its own ref, 1 the later commit of aa0000000001, 2 the
    // squash and 3 the oldest, matching the order of the report's lines.
    std::reverse(m_commits.begin(), m_commits.end());
  }

  std::string repo() const { return m_repo.root().string(); }

  CheckpointRepo m_repo;
  std::vector<std::string> m_commits; // those with telemetry, newest first
};

} // namespace

// Asks `zelkor telemetry` about each commit, compares its record with the report's line, then adds
// up the own shares and holds the totals against the sums: 750 input tokens, 28 output tokens and
// 18 calls.
TEST_F(ReportCommand, EachLineHoldsWhatTelemetryPrintsThenTheTotals)
{
  const auto run = zelkor_100_columns({ "report", "--repo", repo(), "--json" });
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // rev-parse ends its answer with a line break; the first 40 characters are the hash alone.
  const std::string gone = m_repo.run({ "rev-parse", "HEAD~1" }).substr(0, 40);
  // A missing checkpoint is a warning and not a failure: the status is 0, and the text goes to
  // standard error so that standard output stays one JSON value a line.
  EXPECT_EQ(run.err,
            "1 commit of the range names checkpoints that are not here:\n  " + gone.substr(0, 12) +
              "  dd0000000004\nFetch every missing checkpoint with: " +
              std::string(agents::entire::FETCH_ALL_CHECKPOINTS_COMMAND) + "\n");
  const auto lines = lines_of(run.out);
  // One line for each commit with telemetry and one for the totals; the plain commit and the one
  // with the missing checkpoint get none.
  ASSERT_EQ(lines.size(), m_commits.size() + 1);

  const std::vector<std::vector<std::string>> checkpoints = { { "01KA0000000000000000000001" },
                                                              { "aa0000000001" },
                                                              { "aa0000000001", "bb0000000002" },
                                                              { "cc0000000003" } };
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t calls = 0;
  std::map<std::string, std::int64_t> tools;
  for (std::size_t i = 0; i < m_commits.size(); ++i) {
    SCOPED_TRACE(i);
    const auto single = zelkor_100_columns({ "telemetry", m_commits[i], "--repo", repo(), "--json" });
    ASSERT_EQ(single.exit_status, 0) << single.err;
    // Byte for byte: the record is the one `zelkor telemetry` prints; the commit's own share
    // follows it.
    Json ids = checkpoints[i];
    // The last character of the telemetry output is its line end, which is cut off so that the
    // record can stand inside the report's line.
    const std::string head = fmt::format(R"({{"commit":"{}","checkpoints":{},"telemetry":{},"own":)",
                                         m_commits[i],
                                         ids.dump(),
                                         single.out.substr(0, single.out.size() - 1));
    ASSERT_TRUE(lines[i].starts_with(head)) << lines[i];
    const Json own = Json::parse(lines[i])["own"];
    const Json record = Json::parse(single.out);
    // The squash merge is older than the commit that names one of its checkpoints again, whose
    // own share is then nothing.
    if (i == 1) {
      EXPECT_EQ(own["tokens"]["input"], 0);
      EXPECT_EQ(own["tool_breakdown"], Json::object());
      EXPECT_EQ(record["tokens"]["input"], 100);
    } else {
      EXPECT_EQ(own["tokens"], record["tokens"]);
      EXPECT_EQ(own["tool_breakdown"], record["tool_breakdown"]);
    }
    input += own["tokens"]["input"].get<std::int64_t>();
    output += own["tokens"]["output"].get<std::int64_t>();
    calls += own["api_call_count"].get<std::int64_t>();
    for (const auto& item : own["tool_breakdown"].items()) {
      tools[item.key()] += item.value().get<std::int64_t>();
    }
  }

  const Json totals = Json::parse(lines.back())["totals"];
  EXPECT_EQ(totals["commits"], m_commits.size());
  // One commit, the one at index 1, names a checkpoint that an older commit of the range already
  // holds.
  EXPECT_EQ(totals["overlaps"], 1);
  // The commit is given with its full hash here, while the warning above shortens it to 12
  // characters.
  EXPECT_EQ(
    totals["unreadable"],
    Json::parse(R"([{"commit": ")" + gone + R"(", "checkpoints": ["dd0000000004"], "cause": "missing"}])"));
  EXPECT_EQ(totals["tokens"]["input"], input);
  EXPECT_EQ(totals["tokens"]["output"], output);
  EXPECT_EQ(totals["api_call_count"], calls);
  // 60 kinds of tool over the range: the 50 most used, and the rest under "other".
  ASSERT_EQ(tools.size(), 60u);
  // 50 tools by name plus "other". Tools 30 to 39 are used once each and the rest at least twice,
  // so those ten are folded and "other" is 10.
  EXPECT_EQ(totals["tool_breakdown"].size(), 51u);
  std::int64_t kept = 0;
  for (const auto& item : totals["tool_breakdown"].items()) {
    kept += item.value().get<std::int64_t>();
    if (item.key() != "other") {
      // A tool that keeps its name keeps its exact count; folding does not touch it.
      EXPECT_EQ(item.value(), tools[item.key()]) << item.key();
    }
  }
  std::int64_t all = 0;
  for (const auto& [key, count] : tools) {
    all += count;
  }
  // Folding loses nothing: 158 uses before and after.
  EXPECT_EQ(kept, all);
  // What is folded into "other" is never used more than what is kept.
  std::int64_t least_kept = INT64_MAX;
  std::int64_t most_folded = 0;
  for (const auto& [key, count] : tools) {
    if (totals["tool_breakdown"].contains(key)) {
      least_kept = std::min(least_kept, count);
    } else {
      most_folded = std::max(most_folded, count);
    }
  }
  EXPECT_LE(most_folded, least_kept);
}

TEST_F(ReportCommand, RangesAndTheTable)
{
  // A range of git's: everything after the oldest commit; the table names the commits that
  // have telemetry, newest first, and adds them up as the JSON totals do.
  const std::string range = m_commits[3] + ".." + m_commits[0];
  const auto table = zelkor_100_columns({ "report", range, "--repo", repo() });
  ASSERT_EQ(table.exit_status, 0) << table.err;
  const auto lines = lines_of(table.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Agent telemetry of 3 commits of 5 in " + range);
  EXPECT_TRUE(lines[1].starts_with("COMMIT        API CALLS")) << lines[1];
  // The row whose checkpoint an older commit holds is marked, with one footnote.
  for (std::size_t i = 0; i < 3; ++i) {
    // Each row starts with 12 characters of the hash and two more for the mark, so marked and
    // unmarked rows stay aligned.
    EXPECT_TRUE(lines[2 + i].starts_with(m_commits[i].substr(0, 12) + (i == 1 ? "* " : "  ")))
      << lines[2 + i];
  }
  EXPECT_NE(lines[4].find("  Squash"), std::string::npos) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("* this commit's checkpoint figures include work counted elsewhere"))
    << lines[5];
  // The expected figures of the table are read from the JSON form of the same range, so the two
  // forms are checked against each other: 350 input tokens, 21 output tokens and 10 calls.
  const auto json = zelkor_100_columns({ "report", range, "--repo", repo(), "--json" });
  const Json totals = Json::parse(lines_of(json.out).back())["totals"];
  EXPECT_EQ(totals["commits"], 3);
  EXPECT_NE(table.out.find(fmt::format("\nTotals\n  Tokens         input {} · output {}\n",
                                       totals["tokens"]["input"].get<std::int64_t>(),
                                       totals["tokens"]["output"].get<std::int64_t>())),
            std::string::npos)
    << table.out;
  EXPECT_NE(
    table.out.find(fmt::format("  API calls      {}\n", totals["api_call_count"].get<std::int64_t>())),
    std::string::npos)
    << table.out;

  // An empty range is a valid answer with status 0, and its text differs from that of a range
  // whose commits name no checkpoint.
  const auto empty = zelkor_100_columns({ "report", "HEAD..HEAD", "--repo", repo() });
  EXPECT_EQ(empty.exit_status, 0) << empty.err;
  EXPECT_EQ(empty.out, "No agent telemetry in HEAD..HEAD: it holds no commits\n");
  // HEAD~3..HEAD~2 holds just the plain commit.
  const auto plain = zelkor_100_columns({ "report", "HEAD~3..HEAD~2", "--repo", repo() });
  EXPECT_EQ(plain.out,
            "No agent telemetry in HEAD~3..HEAD~2: none of its 1 commits names an Entire checkpoint\n");
  const auto empty_json = zelkor_100_columns({ "report", "HEAD..HEAD", "--repo", repo(), "--json" });
  // With no commits the totals line is still printed with its members at zero or empty, so a
  // reader need not treat this case apart. There is no cost_usd, as nothing was priced.
  EXPECT_EQ(empty_json.out,
            R"({"totals":{"commits":0,"tokens":{"input":0,"output":0,"cache_read":0,"cache_creation":0,)"
            R"("input_uncached":0},"api_call_count":0,"tool_breakdown":{},"unpriced":{},"overlaps":0,)"
            R"("unreadable":[]}})"
            "\n");
}

TEST_F(ReportCommand, ARangeGitCannotListIsAnError)
{
  TempDir elsewhere;
  // Where git would write its output if it took the range for an option. The last check of the
  // test is that no such file exists.
  const std::string written = (elsewhere.path() / "written").string();
  struct Case
  {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
    { { "report", "nope..HEAD", "--repo", repo() }, "✗ git cannot list nope..HEAD in " + repo() },
    // After "--" it is the range, which git must never take for its own option.
    { { "report", "--repo", repo(), "--", "--output=" + written }, "✗ git cannot list --output=" },
    { { "report", "--repo", elsewhere.path().string() }, "is not a git repository git can use" },
  };
  // The message is searched for and not compared whole, but the error must be a single line and
  // standard output empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto run = zelkor_100_columns(c.args);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(written));
}

TEST(ReportProgress, ALongRangeShowsHowFarItIsOnATerminalOnly)
{
  CheckpointRepo repo;
  zelkor_test::TreeFiles files;
  for (int i = 0; i < 12; ++i) {
    // Each checkpoint has just its session metadata, without manifest or transcript. Counts from 1
    // to 12 give twelve different sessions, and the path 03/cdef03 belongs to the id 03cdef03.
    files[fmt::format("{:02}/cdef{:02}/0/metadata.json", i, i)] = metadata(i + 1, 10);
  }
  repo.set_checkpoints(files);
  for (int i = 0; i < 12; ++i) {
    repo.commit_with_checkpoint(fmt::format("{:02}cdef{:02}", i, i));
  }
  // PtyProcess takes the whole command with the executable first, while run_zelkor takes the
  // arguments alone.
  const std::vector<std::string> args = { k_zelkor, "report", "--repo", repo.root().string(), "--json" };
  // NO_COLOR is set, yet the progress line is still expected: it moves the cursor and erases but
  // uses no colour.
  zelkor_test::PtyProcess terminal(args, { { "NO_COLOR", "1" } });
  ASSERT_EQ(terminal.wait(std::chrono::seconds(60)), 0) << terminal.output();
  const std::string shown = terminal.output();
  // The first update and the last one are always drawn, then the line is erased.
  EXPECT_NE(shown.find("\r\x1b[KReading checkpoints: 1 of 12 commits"), std::string::npos) << shown;
  // The erase straight after the last update leaves an empty line for the JSON to start on.
  EXPECT_NE(shown.find("\r\x1b[KReading checkpoints: 12 of 12 commits\r\x1b[K"), std::string::npos) << shown;
  EXPECT_NE(shown.find("{\"totals\":{\"commits\":12,"), std::string::npos) << shown;

  const auto piped = zelkor_test::run_zelkor({ "report", "--repo", repo.root().string(), "--json" });
  EXPECT_EQ(piped.exit_status, 0);
  // With captured output there is no progress at all, so logs and pipes stay free of it.
  EXPECT_EQ(piped.err, "");
}

namespace {

// The variable is part of the call even when it has no value, so that a price table set in the
// tester's own environment cannot change the expected costs.
foundation::ProcessResult zelkor_priced(const std::vector<std::string>& args,
                                        const std::optional<std::string>& env_prices)
{
  return zelkor_test::run_zelkor(args,
                                 { .environment = { { "NO_COLOR", std::nullopt },
                                                    { "COLUMNS", "100" },
                                                    { "ZELKOR_PRICES", env_prices } } });
}

} // namespace

TEST_F(ReportCommand, ListPriceCostsAndWhatIsUnpriced)
{
  // The fixture's models are m0 and m1, which no built-in entry prices.
  TempDir dir;
  // Prices m0 alone, at $0.001 an input and $0.002 an output token, so m1 stays unpriced in the
  // same run.
  const std::string prices = (dir.path() / "prices.json").string();
  zelkor_test::write_text(prices,
                          R"({"m0": {"input_cost_per_token": 1e-03, "output_cost_per_token": 2e-03}})");
  // $1 for each input token of both models and no price for output, which makes a cost equal to
  // the number of input tokens it covers.
  const std::string other = (dir.path() / "other.json").string();
  zelkor_test::write_text(other,
                          R"({"m0": {"input_cost_per_token": 1.0}, "m1": {"input_cost_per_token": 1.0}})");

  const auto unpriced = zelkor_priced({ "report", "--repo", repo(), "--json" }, std::nullopt);
  ASSERT_EQ(unpriced.exit_status, 0) << unpriced.err;
  const auto bare = lines_of(unpriced.out);
  // Without a price the member is left out and not given as 0, which would read as free of charge.
  EXPECT_FALSE(Json::parse(bare[3])["own"].contains("cost_usd"));
  const Json bare_totals = Json::parse(bare.back())["totals"];
  EXPECT_FALSE(bare_totals.contains("cost_usd"));
  // The two m0 sessions, input and output together: 464 tokens.
  EXPECT_EQ(bare_totals["unpriced"]["m0"], 400 + 7 + 50 + 7);

  // --prices wins over $ZELKOR_PRICES, which prices every input token at $1.
  const auto run = zelkor_priced({ "report", "--repo", repo(), "--json", "--prices", prices }, other);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), m_commits.size() + 1);
  // The oldest: 400 input and 7 output tokens of m0.
  EXPECT_DOUBLE_EQ(Json::parse(lines[3])["own"]["cost_usd"].get<double>(), 0.414);
  const Json totals = Json::parse(lines.back())["totals"];
  // The second m0 session adds 50 × 0.001 + 7 × 0.002 = 0.064.
  EXPECT_DOUBLE_EQ(totals["cost_usd"].get<double>(), 0.414 + 0.064);
  EXPECT_FALSE(totals["unpriced"].contains("m0"));
  EXPECT_TRUE(totals["unpriced"].contains("m1"));

  // aa0000000001 is priced once, in the squash merge that owns it, not again in the later commit.
  const auto from_env = zelkor_priced({ "report", "--repo", repo(), "--json" }, other);
  // 450 input tokens of m0 and 300 of m1 at $1 each. Counting the shared checkpoint twice would
  // add another 100.
  EXPECT_DOUBLE_EQ(Json::parse(lines_of(from_env.out).back())["totals"]["cost_usd"].get<double>(),
                   450.0 + 300);

  // The table and `zelkor telemetry` say the same, as estimates.
  const auto table = zelkor_priced({ "report", "--repo", repo(), "--prices", prices }, std::nullopt);
  // The sum of 0.478 is rounded to cents, and the note names the added price file.
  EXPECT_NE(
    table.out.find("  Cost           ≈ $0.48 at list prices (list-price estimate, not a bill; built-in "
                   "table of 2026-07-24, with " +
                   prices + " added)\n"),
    std::string::npos)
    << table.out;
  EXPECT_NE(table.out.find("  Unpriced       m1 "), std::string::npos) << table.out;
  // The table comes from the environment this time and applies to `zelkor telemetry` too; 0.414 is
  // shown as 0.41.
  const auto summary = zelkor_priced({ "telemetry", m_commits[3], "--repo", repo() }, prices);
  EXPECT_NE(summary.out.find("  Cost           ≈ $0.41 at list prices (an estimate, not a bill)\n"),
            std::string::npos)
    << summary.out;
  // The summary prices the commit's own share: none of the 100 input tokens its checkpoint's
  // figures hold, which the squash merge before it owns.
  const auto own_share = zelkor_priced({ "telemetry", m_commits[1], "--repo", repo() }, other);
  ASSERT_EQ(own_share.exit_status, 0) << own_share.err;
  EXPECT_NE(own_share.out.find("this commit's own share: input 0 "), std::string::npos) << own_share.out;
  // At $1 a token the checkpoint's whole 100 input tokens would cost $100, so that text would show
  // that the record was priced and not the own share.
  EXPECT_EQ(own_share.out.find("$100"), std::string::npos) << own_share.out;
  // 407 is the 400 input and 7 output tokens of the oldest commit.
  const auto no_price = zelkor_priced({ "telemetry", m_commits[3], "--repo", repo() }, std::nullopt);
  EXPECT_NE(no_price.out.find("  Cost           unpriced: m0 407 tokens\n"), std::string::npos)
    << no_price.out;
}

TEST_F(ReportCommand, APriceFileThatCannotBeUsedEndsTheCommandBeforeAnyRead)
{
  TempDir dir;
  const std::string bad = (dir.path() / "bad.json").string();
  // Valid JSON with a price below zero, so the refusal comes from checking the values and not from
  // parsing.
  zelkor_test::write_text(bad, R"({"m0": {"input_cost_per_token": -1}})");
  const std::string missing = (dir.path() / "missing.json").string();
  // The repository is not there either: the prices are refused first.
  const std::string nowhere = (dir.path() / "nowhere").string();
  struct Case
  {
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string err;
  };
  // Each message names the source of the table. In the third case both sources are unusable and
  // the one given by --prices is reported, as it wins over the environment. The last case shows
  // that `zelkor telemetry` has the same order of checks.
  const std::vector<Case> cases = {
    { { "report", "--repo", nowhere, "--prices", bad },
      std::nullopt,
      "✗ the price table " + bad + " (--prices) cannot be used: m0's input_cost_per_token is negative\n" },
    { { "report", "--repo", nowhere, "--json" },
      missing,
      "✗ the price table " + missing + " (ZELKOR_PRICES) cannot be used: there is no such file\n" },
    { { "report", "--repo", nowhere, "--prices", missing },
      bad,
      "✗ the price table " + missing + " (--prices) cannot be used: there is no such file\n" },
    { { "telemetry", "HEAD", "--repo", nowhere },
      bad,
      "✗ the price table " + bad +
        " (ZELKOR_PRICES) cannot be used: m0's input_cost_per_token is negative\n" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const auto run = zelkor_priced(c.args, c.env);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    // The whole text is compared, so a further complaint about the repository would fail the test.
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(ReportCommand, ViewsAndFormats)
{
  // By model: one line a group, whose sums are the totals.
  const auto by_model =
    zelkor_100_columns({ "report", "--repo", repo(), "--by", "model", "--format", "json" });
  ASSERT_EQ(by_model.exit_status, 0) << by_model.err;
  const auto lines = lines_of(by_model.out);
  // Two models and the totals line.
  ASSERT_EQ(lines.size(), 3u);
  std::int64_t input = 0;
  std::vector<std::string> groups;
  // Written as i + 1 < size so that the totals line is left out and an empty list does not wrap
  // the unsigned size below zero.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const Json line = Json::parse(lines[i]);
    groups.push_back(line["group"]);
    input += line["own"]["tokens"]["input"].get<std::int64_t>();
  }
  EXPECT_EQ(groups, (std::vector<std::string>{ "m0", "m1" }));
  // 450 for m0 and 300 for m1: grouping works on own shares too, so the shared checkpoint is in
  // there once.
  EXPECT_EQ(Json::parse(lines.back())["totals"]["tokens"]["input"], input);

  const auto markdown = zelkor_100_columns({ "report", "--repo", repo(), "--format", "markdown" });
  ASSERT_EQ(markdown.exit_status, 0) << markdown.err;
  // Without a range the report covers the history of HEAD: six commits, four with telemetry.
  EXPECT_TRUE(
    markdown.out.starts_with("### Agent telemetry of 4 commits of 6 in HEAD\n\n| Commit | Subject |"))
    << markdown.out;
  // Heading, table head, four rows, the mark's footnote, the totals, the unpriced models, the note.
  EXPECT_EQ(std::count(markdown.out.begin(), markdown.out.end(), '\n'), 2 + 2 + 4 + 2 + 2 + 2 + 2);

  const auto csv = zelkor_100_columns({ "report", "--repo", repo(), "--format", "csv", "--by", "model" });
  ASSERT_EQ(csv.exit_status, 0) << csv.err;
  EXPECT_TRUE(csv.out.starts_with("model,commits,api_calls,input_tokens,")) << csv.out;
  // CSV rows are separated by CR LF. The 2 is the number of commits with m0: the newest and the
  // oldest.
  EXPECT_NE(csv.out.find("\r\nm0,2,"), std::string::npos) << csv.out;

  // The two options contradict each other, and the command refuses them instead of letting one
  // win.
  const auto both = zelkor_100_columns({ "report", "--repo", repo(), "--json", "--format", "markdown" });
  EXPECT_EQ(both.err,
            "✗ --json and --format markdown ask for two forms; give one\n  See `zelkor report --help`.\n");
}

namespace {

// One session of a checkpoint, as its metadata writes it.
zelkor_test::SessionFiles dated_session(const std::string& id,
                                        const std::string& agent,
                                        const std::string& model,
                                        int input,
                                        int tools)
{
  std::string transcript;
  // One line for each use of the same tool, so a session's tool count is the number of its lines.
  for (int i = 0; i < tools; ++i) {
    transcript += zelkor_test::tool_line("Read") + "\n";
  }
  // Output is a tenth of input and each session has 2 calls, so expected figures follow from the
  // input alone: the unpriced session has 4000 + 400 = 4400 tokens.
  return { .metadata = fmt::format(R"({{"session_id": "{}", "agent": "{}", "model": "{}", "token_usage":
                                     {{"input_tokens": {}, "output_tokens": {}, "api_call_count": 2}}}})",
                                   id,
                                   agent,
                                   model,
                                   input,
                                   input / 10),
           .transcript = transcript };
}

// Oldest first: alice on 2 March 2026 (one session), bob late that day (two sessions of two
// agents), a plain commit, alice on 5 March (a third agent's model, which has no price).
class DatedHistory
{
public:
  // The second commit is at 22:30 UTC, which is already 3 March in a zone two hours ahead; the
  // tests by day therefore pass --utc. It also holds two sessions of different agents and models,
  // so it belongs to two groups in those views.
  DatedHistory()
  {
    commit_sessions("01KB0000000000000000000001",
                    { dated_session("s1", "Claude Code", "claude-opus-4-7", 1000, 2) },
                    { "alice@example.com", "2026-03-02T10:00:00 +0000" });
    commit_sessions("01KB0000000000000000000002",
                    { dated_session("s2", "Codex", "claude-haiku-4-5", 2000, 1),
                      dated_session("s3", "Claude Code", "claude-opus-4-7", 3000, 3) },
                    { "bob@example.com", "2026-03-02T22:30:00 +0000" });
    // Has a date between the others but names no checkpoint, so it must not show up in any count
    // of commits with telemetry.
    m_repo.commit("plain", zelkor_test::CommitAuthor{ "bob@example.com", "2026-03-04T09:00:00 +0000" });
    commit_sessions("01KB0000000000000000000003",
                    { dated_session("s4", "Codex", "m-unpriced", 4000, 4) },
                    { "alice@example.com", "2026-03-05T08:00:00 +0000" });
  }

  std::string repo() const { return m_repo.root().string(); }

  // `zelkor report --format json ARGS...`, its lines parsed.
  std::vector<Json> report(std::vector<std::string> args) const
  {
    // The fixed part goes in front, and the arguments of the case follow it.
    args.insert(args.begin(), { "report", "--repo", repo(), "--format", "json" });
    const auto run = zelkor_100_columns(args);
    // EXPECT and not ASSERT, because the method returns a value.
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<Json> lines;
    for (const auto& line : lines_of(run.out)) {
      lines.push_back(Json::parse(line));
    }
    return lines;
  }

private:
  void commit_sessions(const std::string& id,
                       const std::vector<zelkor_test::SessionFiles>& sessions,
                       const zelkor_test::CommitAuthor& author)
  {
    // The checkpoint is stored before the commit that names it, and its id stands in the last
    // paragraph of the message, where git looks for trailers.
    m_repo.add_checkpoint(id, sessions);
    m_repo.commit("Agent work\n\nEntire-Checkpoint: " + id + "\n", author);
  }

  CheckpointRepo m_repo;
};

} // namespace

// Every view of a history over days, authors, agents and models: its groups add up to the
// commit view's totals, each counting the commits it holds.
TEST(ReportCommandViews, GroupsAddUpToTheCommitViewsTotals)
{
  const DatedHistory history;
  const std::vector<Json> by_commit = history.report({});
  // Three commits with telemetry and the totals line.
  ASSERT_EQ(by_commit.size(), 4u);
  const Json totals = by_commit.back()["totals"];
  EXPECT_EQ(totals["commits"], 3);
  EXPECT_EQ(totals["tokens"]["input"], 10000);
  EXPECT_EQ(totals["api_call_count"], 8);
  // Input and output together. The other two models have built-in prices, so the totals carry a
  // cost beside the unpriced tokens.
  EXPECT_EQ(totals["unpriced"], Json::parse(R"({"m-unpriced": 4400})"));
  ASSERT_TRUE(totals.contains("cost_usd"));

  struct Case
  {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, int>> groups; // key, commits
  };
  // Days come newest first, the other groups in order of their key. The counts of commits need not
  // add up to 3: by agent they give 2 + 2, since the commit with two sessions counts in both
  // groups. 2 to 5 March 2026 lie in one ISO week, the tenth.
  const std::vector<Case> cases = {
    { { "--by", "day", "--utc" }, { { "2026-03-05", 1 }, { "2026-03-02", 2 } } },
    { { "--by", "week", "--utc" }, { { "2026-W10", 3 } } },
    { { "--by", "month", "--utc" }, { { "2026-03", 3 } } },
    { { "--by", "author" }, { { "alice@example.com", 2 }, { "bob@example.com", 1 } } },
    { { "--by", "agent" }, { { "Claude Code", 2 }, { "Codex", 2 } } },
    { { "--by", "model" }, { { "claude-haiku-4-5", 1 }, { "claude-opus-4-7", 2 }, { "m-unpriced", 1 } } },
    { { "--by", "session" }, { { "s1", 1 }, { "s2", 1 }, { "s3", 1 }, { "s4", 1 } } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const std::vector<Json> lines = history.report(c.args);
    ASSERT_EQ(lines.size(), c.groups.size() + 1);
    std::int64_t input = 0;
    std::int64_t calls = 0;
    std::int64_t tools = 0;
    double cost = 0;
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      EXPECT_EQ(lines[i]["group"], c.groups[i].first);
      EXPECT_EQ(lines[i]["commits"], c.groups[i].second);
      const Json& own = lines[i]["own"];
      input += own["tokens"]["input"].get<std::int64_t>();
      calls += own["api_call_count"].get<std::int64_t>();
      // The default of 0 covers a group that has no use of the tool.
      tools += own["tool_breakdown"].value("Read", 0);
      // A group without any priced model has no cost_usd, so it adds 0.0; m-unpriced in the view
      // by model is such a group.
      cost += own.value("cost_usd", 0.0);
    }
    EXPECT_EQ(input, totals["tokens"]["input"]);
    EXPECT_EQ(calls, totals["api_call_count"]);
    EXPECT_EQ(tools, totals["tool_breakdown"]["Read"]);
    // Floating-point sums depend on the order of adding, which differs between views, so a tiny
    // difference is allowed. The token and call counts above are integers and must be equal.
    EXPECT_NEAR(cost, totals["cost_usd"].get<double>(), 1e-9);
    // The totals are the same whatever the view.
    EXPECT_EQ(lines.back()["totals"], totals);
  }
}

// --since and --until narrow the range by committer date, as git log does.
TEST(ReportCommandViews, SinceAndUntilNarrowByDate)
{
  const DatedHistory history;
  // The times carry +0000, so the result does not depend on the time zone of the machine. In the
  // third case the range also holds the plain commit of 4 March, yet one commit is counted, with
  // 2000 + 3000 input tokens.
  const struct
  {
    std::vector<std::string> args;
    int commits;
    int input;
  } cases[] = {
    { { "--since", "2026-03-03 00:00 +0000" }, 1, 4000 },
    { { "--until", "2026-03-03 00:00 +0000" }, 2, 6000 },
    { { "--since", "2026-03-02 12:00 +0000", "--until", "2026-03-04 12:00 +0000" }, 1, 5000 },
    { { "--since", "2026-04-01 00:00 +0000" }, 0, 0 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const std::vector<Json> lines = history.report(c.args);
    // The cast avoids comparing signed with unsigned. When the dates leave no commit, the totals
    // line is still there, so one line is expected.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.commits) + 1);
    EXPECT_EQ(lines.back()["totals"]["commits"], c.commits);
    EXPECT_EQ(lines.back()["totals"]["tokens"]["input"], c.input);
  }
}
