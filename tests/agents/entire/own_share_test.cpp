// Each commit's own share of its sessions' work: rows walked per session over the history of the
// tip, running totals counted once, deltas added, transcripts' own parts.

#include "agents/entire/entire_adapter.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>
#include <map>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using zelkor_test::CheckpointRepo;
using zelkor_test::SessionFiles;
using zelkor_test::tool_line;

namespace {

// A transcript of one tool call a line.
std::string transcript(const std::vector<std::string>& tools)
{
  std::string text;
  for (const auto& tool : tools) {
    text += tool_line(tool) + "\n";
  }
  return text;
}

// Session metadata of `session` with `input` uncached input tokens and `calls` API calls.
std::string row(const std::string& session, int input, int calls, const std::string& more = "")
{
  return R"({"agent": "Claude Code", "model": "m", "session_id": ")" + session +
         R"(", "token_usage": {"input_tokens": )" + std::to_string(input) +
         R"(, "output_tokens": 1, "api_call_count": )" + std::to_string(calls) + "}" +
         (more.empty() ? "" : ", " + more) + "}";
}

SessionFiles session(const std::string& metadata, const std::vector<std::string>& tools)
{
  return { metadata, transcript(tools), std::nullopt };
}

std::int64_t calls_of(const Json& breakdown, const std::string& key)
{
  return breakdown.contains(key) ? breakdown[key].get<std::int64_t>() : 0;
}

// Every commit of `range` with telemetry, by full hash.
std::map<std::string, CommitTelemetry> read_range(const CheckpointRepo& repo,
                                                  const std::string& range,
                                                  RangeReport* report = nullptr)
{
  std::map<std::string, CommitTelemetry> out;
  const RangeReport got = EntireAdapter().get_telemetry_for_range(
    range, repo.root(), [&](CommitTelemetry&& commit) { out.emplace(commit.commit, std::move(commit)); });
  EXPECT_EQ(got.cause, RangeReport::Cause::read);
  if (report != nullptr) {
    *report = got;
  }
  return out;
}

OwnShare own_of(const CheckpointRepo& repo, const std::string& commit)
{
  OwnShare own;
  EXPECT_TRUE(EntireAdapter().get_telemetry_for_commit(commit, repo.root(), nullptr, &own));
  return own;
}

} // namespace

// A session stored as running totals at three commits, the transcript growing: each commit
// counts what its checkpoint adds, and says it holds earlier work.
TEST(OwnShare, RunningTotalsOverSeveralCommits)
{
  CheckpointRepo repo;
  repo.commit("Initial");
  const std::string first =
    repo.commit_with_sessions("a00000000001", { session(row("s1", 100, 2), { "Read", "Edit" }) });
  repo.commit("Plain");
  const std::string second = repo.commit_with_sessions(
    "a00000000002", { session(row("s1", 250, 5), { "Read", "Edit", "Bash", "Bash" }) });
  const std::string third = repo.commit_with_sessions(
    "a00000000003", { session(row("s1", 400, 6), { "Read", "Edit", "Bash", "Bash", "Grep" }) });

  auto commits = read_range(repo, "HEAD");
  ASSERT_EQ(commits.size(), 3u);
  const OwnShare& a = commits.at(first).own;
  EXPECT_EQ(a.tokens.input_uncached, 100);
  EXPECT_FALSE(a.overlaps());
  EXPECT_EQ(calls_of(a.tool_breakdown, "Edit"), 1);

  const OwnShare& b = commits.at(second).own;
  EXPECT_EQ(b.tokens.input_uncached, 150);
  EXPECT_EQ(b.tokens.input, 150);
  EXPECT_EQ(b.tokens.output, 0);
  EXPECT_EQ(b.api_call_count, 3);
  EXPECT_EQ(b.tool_breakdown, Json::parse(R"({"Bash": 2})"));
  EXPECT_TRUE(b.overlaps());
  EXPECT_EQ(b.earlier_checkpoints, 1u);
  EXPECT_EQ(b.earlier_since, first);
  // The record itself stays what the checkpoint holds.
  EXPECT_EQ(commits.at(second).telemetry.tokens.input_uncached, 250);

  const OwnShare& c = commits.at(third).own;
  EXPECT_EQ(c.tokens.input_uncached, 150);
  EXPECT_EQ(c.tool_breakdown, Json::parse(R"({"Grep": 1})"));
  EXPECT_EQ(c.earlier_checkpoints, 2u);
  EXPECT_EQ(c.earlier_since, first);
  ASSERT_EQ(c.rows.size(), 1u);
  EXPECT_EQ(c.rows[0].session_id, "s1");
  EXPECT_EQ(c.rows[0].agent, "Claude Code");
  EXPECT_EQ(c.rows[0].model, "m");

  // zelkor telemetry walks the same history; a range beginning inside the session too.
  const OwnShare alone = own_of(repo, third);
  EXPECT_EQ(alone.tokens, c.tokens);
  EXPECT_EQ(alone.tool_breakdown, c.tool_breakdown);
  EXPECT_EQ(alone.earlier_checkpoints, 2u);
  const auto tail = read_range(repo, "HEAD~1..HEAD");
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail.at(third).own.tokens.input_uncached, 150);
}

// Deltas add up; a legacy delta whose window holds no new line is a running total; a version 2
// checkpoint after a carry-forward counts its tool calls from its token window.
TEST(OwnShare, DeltasMixesAndVersion2Windows)
{
  CheckpointRepo repo;
  const std::string snapshot =
    repo.commit_with_sessions("b00000000001", { session(row("s1", 100, 1), { "Read", "Read" }) });
  const std::string delta = repo.commit_with_sessions(
    "b00000000002",
    { session(row("s1", 40, 1, R"("checkpoint_transcript_start": 2)"), { "Read", "Read", "Edit" }) });
  // Its start is past the end of its lines: it can only be the running total.
  const std::string empty_window = repo.commit_with_sessions(
    "b00000000003",
    { session(row("s1", 170, 3, R"("checkpoint_transcript_start": 3)"), { "Read", "Read", "Edit" }) });

  repo.add_checkpoint(
    "b00000000004",
    { session(row("s1", 20, 1, R"("checkpoint_transcript_start": 0, "token_transcript_start": 3)"),
              { "Read", "Read", "Edit", "Write" }) },
    R"("token_usage_version": 2)");
  const std::string carried = repo.commit_with_checkpoint("b00000000004");

  auto commits = read_range(repo, "HEAD");
  ASSERT_EQ(commits.size(), 4u);
  EXPECT_EQ(commits.at(snapshot).own.tokens.input_uncached, 100);
  EXPECT_EQ(commits.at(delta).own.tokens.input_uncached, 40);
  EXPECT_FALSE(commits.at(delta).own.overlaps());
  EXPECT_EQ(commits.at(delta).own.tool_breakdown, Json::parse(R"({"Edit": 1})"));
  EXPECT_EQ(commits.at(empty_window).own.tokens.input_uncached, 30);
  EXPECT_EQ(commits.at(empty_window).own.api_call_count, 1);
  EXPECT_TRUE(commits.at(empty_window).own.tool_breakdown.empty());
  EXPECT_TRUE(commits.at(empty_window).own.overlaps());

  const CommitTelemetry& v2 = commits.at(carried);
  EXPECT_EQ(v2.own.tokens.input_uncached, 20);
  EXPECT_FALSE(v2.own.overlaps());
  // The record's tool calls come from the token window too, not from the carried-forward start.
  EXPECT_EQ(v2.telemetry.tool_breakdown, Json::parse(R"({"Write": 1})"));
  EXPECT_EQ(v2.own.tool_breakdown, v2.telemetry.tool_breakdown);
}

// Two sessions in one checkpoint each walk on their own; a row without a session id stands alone.
TEST(OwnShare, SessionsInterleavedAndRowsWithoutSession)
{
  CheckpointRepo repo;
  const std::string first = repo.commit_with_sessions(
    "c00000000001", { session(row("s1", 100, 1), { "Read" }), session(row("s2", 10, 1), { "Grep" }) });
  const std::string second = repo.commit_with_sessions(
    "c00000000002",
    { session(row("s2", 30, 2), { "Grep", "Bash" }),
      session(row("s1", 160, 2), { "Read", "Edit" }),
      session(R"({"agent": "Claude Code", "token_usage": {"input_tokens": 5}})", { "Write" }) });

  auto commits = read_range(repo, "HEAD");
  const OwnShare& own = commits.at(second).own;
  ASSERT_EQ(own.rows.size(), 3u);
  EXPECT_EQ(own.rows[0].session_id, "s2");
  EXPECT_EQ(own.rows[0].tokens.input_uncached, 20);
  EXPECT_EQ(own.rows[1].tokens.input_uncached, 60);
  EXPECT_EQ(own.rows[2].session_id, "");
  EXPECT_EQ(own.rows[2].tokens.input_uncached, 5);
  EXPECT_FALSE(own.rows[2].includes_earlier);
  EXPECT_EQ(own.tokens.input_uncached, 85);
  EXPECT_EQ(own.tool_breakdown, Json::parse(R"({"Bash": 1, "Edit": 1, "Write": 1})"));
  EXPECT_EQ(own.earlier_checkpoints, 1u);
  EXPECT_EQ(commits.at(first).own.tokens.input_uncached, 110);
}

// The order of the work is the order of the commits, not created_at (a backfill writes the
// newest running total first); a snapshot met late adds nothing; rows no commit names stay
// inside the running total that follows them; a row without figures adds none.
TEST(OwnShare, OrderOfCommitsLateSnapshotsAndUnnamedRows)
{
  CheckpointRepo repo;
  const auto at = [](const char* time) { return std::string(R"("created_at": ")") + time + "\""; };
  const std::string first = repo.commit_with_sessions(
    "d00000000001", { session(row("s1", 100, 1, at("2026-05-01T10:00:03Z")), { "Read" }) });
  // Never named: its work is inside the next row's running total.
  repo.add_checkpoint("d00000000002",
                      { session(row("s1", 150, 2, at("2026-05-01T10:00:02Z")), { "Read", "Grep" }) });
  const std::string third = repo.commit_with_sessions(
    "d00000000003", { session(row("s1", 300, 4, at("2026-05-01T10:00:01Z")), { "Read", "Grep", "Edit" }) });
  // An earlier state of the session whose commit landed later.
  const std::string late = repo.commit_with_sessions(
    "d00000000004", { session(row("s1", 200, 3, at("2026-05-01T10:00:00Z")), { "Read", "Grep" }) });
  repo.commit_with_sessions("d00000000005",
                            { session(R"({"agent": "Claude Code", "session_id": "s1", "model": "m"})",
                                      { "Read", "Grep", "Edit", "Skill" }) });
  const std::string last = repo.commit_with_sessions(
    "d00000000006", { session(row("s1", 350, 5), { "Read", "Grep", "Edit", "Skill", "Write" }) });

  auto commits = read_range(repo, "HEAD");
  EXPECT_EQ(commits.at(first).own.tokens.input_uncached, 100);
  EXPECT_EQ(commits.at(third).own.tokens.input_uncached, 200);
  EXPECT_EQ(commits.at(third).own.tool_breakdown, Json::parse(R"({"Grep": 1, "Edit": 1})"));
  EXPECT_EQ(commits.at(third).own.earlier_checkpoints, 1u);
  EXPECT_EQ(commits.at(late).own.tokens, agents::base::TokenCounts{});
  EXPECT_TRUE(commits.at(late).own.tool_breakdown.empty());
  EXPECT_TRUE(commits.at(late).own.overlaps());
  // The row without figures left the running total as it was; its transcript became the
  // running one.
  EXPECT_EQ(commits.at(last).own.tokens.input_uncached, 50);
  EXPECT_EQ(commits.at(last).own.tool_breakdown, Json::parse(R"({"Write": 1})"));
}

// A squash merge beside its originals shows their rows with nothing of its own; alone, its rows
// walk in created_at order and count as one session's work.
TEST(OwnShare, SquashMerges)
{
  const auto at = [](const char* time) { return std::string(R"("created_at": ")") + time + "\""; };
  const std::vector<std::pair<std::string, SessionFiles>> rows = {
    { "e00000000001", session(row("s1", 100, 1, at("2026-05-01T10:00:00Z")), { "Read" }) },
    { "e00000000002", session(row("s1", 180, 2, at("2026-05-01T11:00:00Z")), { "Read", "Edit" }) },
  };
  const std::string squash_message =
    "Squash\n\nEntire-Checkpoint: e00000000002\nEntire-Checkpoint: e00000000001\n";
  {
    SCOPED_TRACE("beside its originals");
    CheckpointRepo repo;
    for (const auto& [id, files] : rows) {
      repo.commit_with_sessions(id, { files });
    }
    const std::string squash = repo.commit(squash_message);
    auto commits = read_range(repo, "HEAD");
    const OwnShare& own = commits.at(squash).own;
    ASSERT_EQ(own.rows.size(), 2u);
    EXPECT_EQ(own.tokens, agents::base::TokenCounts{});
    EXPECT_TRUE(own.overlaps());
    EXPECT_EQ(own.earlier_checkpoints, 2u);
    EXPECT_EQ(commits.at(squash).telemetry.tokens.input_uncached, 280);
  }
  {
    SCOPED_TRACE("alone");
    CheckpointRepo repo;
    for (const auto& [id, files] : rows) {
      repo.add_checkpoint(id, { files });
    }
    const std::string squash = repo.commit(squash_message);
    const OwnShare own = own_of(repo, squash);
    ASSERT_EQ(own.rows.size(), 2u);
    // Rows in the order the commit names them, walked in created_at order: 180 holds the 100.
    EXPECT_EQ(own.rows[0].checkpoint_id, "e00000000002");
    EXPECT_EQ(own.rows[0].tokens.input_uncached, 80);
    EXPECT_EQ(own.rows[1].tokens.input_uncached, 100);
    EXPECT_EQ(own.tokens.input_uncached, 180);
    EXPECT_EQ(own.tool_breakdown, Json::parse(R"({"Edit": 1, "Read": 1})"));
    EXPECT_EQ(own.earlier_checkpoints, 0u);
  }
}

// A running total whose transcript does not continue the running one counts whole; one whose
// last line was extended counts from that line; a compact transcript against the longest compact
// one so far.
TEST(OwnShare, TranscriptsThatDoNotContinue)
{
  CheckpointRepo repo;
  repo.commit_with_sessions("f00000000001", { session(row("s1", 10, 1), { "Read", "Edit" }) });
  const std::string fresh =
    repo.commit_with_sessions("f00000000002", { session(row("s1", 20, 2), { "Grep", "Edit", "Bash" }) });
  // Its second line is the running transcript's with more at its end.
  SessionFiles extended = session(row("s1", 30, 3), {});
  extended.transcript = tool_line("Grep") + "\n" + tool_line("Edit") + " \n" + tool_line("Bash") + "\n";
  const std::string longer = repo.commit_with_sessions("f00000000003", { extended });

  const auto codex = [](int input, const std::vector<std::string>& tools) {
    std::string compact;
    for (const auto& tool : tools) {
      compact += R"({"v":1,"type":"assistant","content":[{"type":"tool_use","name":")" + tool + "\"}]}\n";
    }
    return SessionFiles{ R"({"agent": "Codex", "session_id": "c1", "token_usage": {"input_tokens": )" +
                           std::to_string(input) + "}}",
                         std::string("{}\n"),
                         compact };
  };
  repo.commit_with_sessions("f00000000004", { codex(5, { "exec_command" }) });
  const std::string cumulative =
    repo.commit_with_sessions("f00000000005", { codex(9, { "exec_command", "apply_patch" }) });

  auto commits = read_range(repo, "HEAD");
  EXPECT_EQ(commits.at(fresh).own.tool_breakdown, Json::parse(R"({"Grep": 1, "Edit": 1, "Bash": 1})"));
  EXPECT_EQ(commits.at(longer).own.tool_breakdown, Json::parse(R"({"Edit": 1, "Bash": 1})"));
  EXPECT_EQ(commits.at(longer).own.tokens.input_uncached, 10);
  EXPECT_EQ(commits.at(cumulative).own.tool_breakdown, Json::parse(R"({"apply_patch": 1})"));
  EXPECT_EQ(commits.at(cumulative).own.tokens.input_uncached, 4);
}

// zelkor telemetry reads a commit's transcript, guessing where the common start ends from the
// size of the one before it, and reads that one only when its object id does not show it to be
// the start of this one: whichever way, its own share is the one the range's walk, which reads
// them one after the other, finds.
TEST(OwnShare, CommitAloneMatchesTheRangeWhateverTheEarlierTranscript)
{
  const std::string grep = tool_line("Grep");
  const std::string edit = tool_line("Edit");
  const std::string bash = tool_line("Bash");
  // A line longer than a piece of git's output or a kept block.
  const std::string long_edit =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Edit",)"
    R"("input":{"text":")" +
    std::string(300000, 'x') + R"("}}]}})";
  struct Case
  {
    const char* name;
    std::string earlier;
    std::string later;
    const char* own; // the later commit's tool histogram
  };
  const Case cases[] = {
    { "continues it", grep + "\n" + edit + "\n", grep + "\n" + edit + "\n" + bash + "\n", R"({"Bash": 1})" },
    { "ends the line it left open",
      grep + "\n" + edit,
      grep + "\n" + edit + "\n" + bash + "\n",
      R"({"Bash": 1})" },
    { "extends its last line",
      grep + "\n" + edit,
      grep + "\n" + edit + " \n" + bash + "\n",
      R"({"Edit": 1, "Bash": 1})" },
    { "is a start of it", grep + "\n" + edit + "\n" + bash + "\n", grep + "\n", "{}" },
    { "has nothing in common",
      bash + "\n" + bash + "\n",
      grep + "\n" + edit + "\n",
      R"({"Grep": 1, "Edit": 1})" },
    { "differs within the guessed part",
      grep + "\n" + edit + "\n",
      edit + "\n" + edit + "\n" + bash + "\n",
      R"({"Edit": 2, "Bash": 1})" },
    { "repeats it whole", grep + "\n" + edit, grep + "\n" + edit, "{}" },
    { "continues it in CR LF lines",
      grep + "\r\n" + edit + "\r\n",
      grep + "\r\n" + edit + "\r\n" + bash + "\r\n",
      R"({"Bash": 1})" },
    { "ends at the CR of a CR LF",
      grep + "\r\n" + edit + "\r",
      grep + "\r\n" + edit + "\r\n" + bash,
      R"({"Bash": 1})" },
    { "ends at a lone CR", grep + "\r" + edit + "\r", grep + "\r" + edit + "\r" + bash, R"({"Bash": 1})" },
    { "ends a long line it left open",
      grep + "\n" + long_edit,
      grep + "\n" + long_edit + "\n" + bash + "\n",
      R"({"Bash": 1})" },
    { "extends a long last line",
      grep + "\n" + long_edit,
      grep + "\n" + long_edit + " \n" + bash + "\n",
      R"({"Edit": 1, "Bash": 1})" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckpointRepo repo;
    repo.commit_with_sessions("e00000000001", { session(row("s1", 10, 1), { "Read" }) });
    SessionFiles earlier = session(row("s1", 20, 2), {});
    earlier.transcript = c.earlier;
    repo.commit_with_sessions("e00000000002", { earlier });
    SessionFiles later = session(row("s1", 50, 5), {});
    later.transcript = c.later;
    const std::string last = repo.commit_with_sessions("e00000000003", { later });

    const OwnShare walked = read_range(repo, "HEAD").at(last).own;
    EXPECT_EQ(walked.tool_breakdown, Json::parse(c.own));
    const OwnShare alone = own_of(repo, last);
    EXPECT_EQ(alone.tool_breakdown, walked.tool_breakdown);
    EXPECT_EQ(alone.tokens, walked.tokens);
    EXPECT_EQ(alone.overlaps(), walked.overlaps());
    EXPECT_EQ(alone.earlier_checkpoints, 2u);
  }
}

// Commits whose checkpoints are not here are named, a squash merge's partly missing ones too, with
// the one command that fetches them; versions outside the tested line are warned about once.
TEST(OwnShare, UnreadableCommitsAndRepeatedWarnings)
{
  CheckpointRepo repo;
  zelkor_test::LogCapture log;
  const auto versioned = [](const std::string& version) {
    return std::string(R"("cli_version": ")") + version + "\"";
  };
  for (const auto& [id, version] : std::vector<std::pair<std::string, std::string>>{
         { "a10000000001", "dev" },
         { "a10000000002", "dev" },
         { "a10000000003", "v0.6.2-nightly.202605140709" } }) {
    repo.add_checkpoint(id, { session(row("s-" + id, 10, 1), { "Read" }) }, versioned(version));
    repo.commit_with_checkpoint(id);
  }
  const std::string gone = repo.commit_with_checkpoint("a1000000000f");
  const std::string partly =
    repo.commit("Squash\n\nEntire-Checkpoint: a10000000001\nEntire-Checkpoint: a1000000000e\n");

  RangeReport report;
  auto commits = read_range(repo, "HEAD", &report);
  EXPECT_EQ(commits.size(), 4u);
  ASSERT_EQ(report.unreadable.size(), 2u);
  EXPECT_EQ(report.unreadable[0].commit, partly);
  EXPECT_EQ(report.unreadable[0].cause, "partly missing");
  EXPECT_EQ(report.unreadable[0].checkpoints, std::vector<std::string>{ "a1000000000e" });
  EXPECT_EQ(report.unreadable[1].commit, gone);
  EXPECT_EQ(report.unreadable[1].cause, "missing");
  EXPECT_EQ(report.fetch_command, FETCH_ALL_CHECKPOINTS_COMMAND);
  EXPECT_EQ(commits.at(partly).own.missing_checkpoints, std::vector<std::string>{ "a1000000000e" });
  std::vector<std::string> warnings;
  for (const auto& line : log.lines()) {
    if (line.starts_with("warning: ")) {
      warnings.push_back(line.substr(9));
    }
  }
  EXPECT_EQ(
    warnings,
    std::vector<std::string>{ "3 checkpoints were written by Entire versions outside 0.x: dev — zelkor "
                              "was tested with 0.x" });
}
