// The real zelkor executable: `zelkor telemetry` and `zelkor session-id`.

#include "host/json.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/pty_process.hpp"
#include "support/zelkor_run.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zelkor_precommit;
using zelkor_precommit::foundation::ProcessOptions;
using zelkor_precommit::foundation::run_process;
using zelkor_test::CheckpointRepo;
using zelkor_test::k_zelkor;
using zelkor_test::TempDir;

namespace {

// Status starts at -1, so a Run that was not filled in cannot pass for a successful exit.
struct Run
{
  int status = -1;
  std::string out;
  std::string err;
};

// NO_COLOR is passed without a value, so that the plain output seen through a pipe is due to the
// pipe and not to a setting in the developer's shell. The caller's own entries, such as COLUMNS or
// PATH, come before it.
Run zelkor_in_pipe(const std::vector<std::string>& args, zelkor_test::Environment env = {})
{
  env.emplace_back("NO_COLOR", std::nullopt);
  const auto result = zelkor_test::run_zelkor(args, { .environment = std::move(env) });
  return { result.exit_status, result.out, result.err };
}

// zelkor on a pseudo-terminal of `columns` columns; returns all it wrote there.
std::string zelkor_on_terminal(std::vector<std::string> args, unsigned short columns, bool no_color)
{
  args.insert(args.begin(), k_zelkor);
  // COLUMNS is given no value, which leaves the size of the pseudo-terminal as the source of the
  // width under test.
  zelkor_test::PtyProcess terminal(
    args,
    { { "NO_COLOR", no_color ? std::optional<std::string>("1") : std::nullopt },
      { "COLUMNS", std::nullopt } },
    columns);
  terminal.wait(std::chrono::seconds(60));
  return terminal.output();
}

// Drops carriage returns and the escape sequences that begin with ESC and an opening bracket, so
// terminal output can be compared with plain text. Escape sequences of other kinds are left in,
// and so still make an exact comparison fail.
std::string without_escapes(const std::string& text)
{
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      // Parameter bytes are skipped up to the final byte, which lies between @ and ~. For
      // ESC[31mRead, i starts at the 3 and stops at the m; the continue then lets the outer loop
      // step past it, and Read is kept. A sequence cut off by the end of the text is dropped.
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) {
        ++i;
      }
      continue;
    }
    // A terminal normally turns each newline into a carriage return and a newline, which would
    // otherwise break comparisons with text that has bare newlines.
    if (text[i] != '\r') {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Columns of the widest bar-chart row of a summary.
std::size_t widest_bar_row(const std::string& text)
{
  // Stays 0 when no row holds a bar, so an upper bound on the result does not by itself show that
  // a chart was drawn.
  std::size_t widest = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\xE2\x96") == std::string::npos) { // the block elements U+2580..U+259F
      continue;
    }
    std::size_t cols = 0;
    for (const char c : line) {
      // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a three-byte block
      // character adds one column. This counts code points and would undercount characters that
      // take two columns.
      cols += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    widest = std::max(widest, cols);
  }
  return widest;
}

// A repository with a checkpointed commit (HEAD~1) and a plain one (HEAD).
class TelemetryCommand : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::string transcript;
    // Forty Read calls against single calls of the other tools give the chart one dominant bar,
    // and the JSON test expects this exact count.
    for (int i = 0; i < 40; ++i) {
      transcript += R"({"type":"tool_use","name":"Read","input":{}})"
                    "\n";
    }
    transcript += R"({"type":"tool_use","name":"Bash","input":{"command":"zelkor memory add note"}})"
                  "\n"
                  R"({"type":"tool_use","name":"a-very-long-tool-name-that-goes-on-and-on-and-on-forever"})"
                  "\n"
                  R"({"type":"tool_use","name":"Evil\u001b[2J"})"
                  "\n"
                  R"({"type":"tool_use","name":"Skill","input":{"skill":"zelkor-review"}})";
    // The figures are chosen to show up in the summary: 1,234 plain input tokens, 1,234,567 cache
    // reads and 0 cache creations make 1,235,801 input tokens, and 97.56 percent is rounded to
    // 97.6.
    const std::string metadata =
      R"({"session_id": "sess-42", "model": "claude-opus", "cli_version": "0.4.2", "files_touched": ["src/a.py"],
            "initial_attribution": {"agent_lines": 1200, "human_added": 30, "agent_percentage": 97.56},
            "token_usage": {"input_tokens": 1234, "cache_read_tokens": 1234567, "cache_creation_tokens": 0,
                            "output_tokens": 98765, "api_call_count": 12}})";
    // The verbose test prints these sizes as part of its expected text, so they are taken from the
    // very strings that are stored.
    m_metadata_bytes = metadata.size();
    m_transcript_bytes = transcript.size();
    // A checkpoint's folder is its id split after two characters, so abcdef lives in ab/cdef. The
    // second checkpoint has empty token usage and a cli_version outside 0.x, which gives a warning
    // followed by the notice that there is no telemetry.
    m_repo.set_checkpoints({ { "ab/cdef/0/metadata.json", metadata },
                             { "ab/cdef/0/full.jsonl", transcript },
                             { "ze/ro/0/metadata.json", R"({"cli_version": "3.1", "token_usage": {}})" } });
    // The order of these commits fixes the revisions used by the tests: HEAD~2 names the full
    // checkpoint abcdef, HEAD~1 names none, and HEAD names the checkpoint without usable
    // telemetry. Another commit added here would shift all three.
    m_repo.commit_with_checkpoint("abcdef");
    m_repo.commit("plain");
    m_repo.commit_with_checkpoint("zero");
  }

  std::string repo() const { return m_repo.root().string(); }

  CheckpointRepo m_repo;
  std::size_t m_metadata_bytes = 0;
  std::size_t m_transcript_bytes = 0;
};

} // namespace

TEST_F(TelemetryCommand, JsonIsOneObjectOnOneLine)
{
  const auto run = zelkor_in_pipe({ "telemetry", "HEAD~2", "--repo", repo(), "--json" });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // On empty output, size() - 1 would wrap round to npos and equal the result of the failed find,
  // so the next check would pass without this assertion.
  ASSERT_FALSE(run.out.empty());
  // The first newline is also the last character, which proves both that the record is on one line
  // and that the line is ended.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  const Json record = Json::parse(run.out);
  std::vector<std::string> keys;
  for (const auto& item : record.items()) {
    keys.push_back(item.key());
  }
  // The comparison covers the order of the keys as well as their names, so moving a field in the
  // record fails here even if the values stay the same.
  EXPECT_EQ(keys,
            (std::vector<std::string>{ "tokens",
                                       "api_call_count",
                                       "model",
                                       "completeness",
                                       "session_id_match",
                                       "agent_attribution",
                                       "files_touched",
                                       "skills_used",
                                       "zelkor_tool_usage",
                                       "tool_breakdown" }));
  // Cache reads count as input in the record, so the total is well above the input_tokens figure
  // of the metadata.
  EXPECT_EQ(record["tokens"]["input"], 1234 + 1234567);
  EXPECT_EQ(record["tool_breakdown"]["zelkor:cli:memory add"], 1);
  EXPECT_EQ(record["tool_breakdown"]["Read"], 40);
}

// Every row expects the same outcome: exit status 1, nothing on standard output, and the exact
// notice on standard error. A script reading standard output therefore gets no half-formed answer,
// with --json or without.
TEST_F(TelemetryCommand, AbsentTelemetryIsANoticeAndExitOne)
{
  struct Case
  {
    std::vector<std::string> args;
    std::string notice;
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
  };
  // The last two characters of this id, ZN, are the folder in the ref that the expected fetch
  // command names.
  const std::string ulid = "01KVBJCWYA4YW6J5M9GP655HZN";
  // Four places that lack a checkpoint in different ways: a folder without a repository, a
  // repository with one ordinary commit, one whose commit names a checkpoint that was not stored,
  // and one that has the checkpoint branch only as origin's, holding a different checkpoint. The
  // id of the third is a ULID and is fetched by its own ref; the 12-digit id of the fourth is
  // fetched with the branch.
  TempDir empty;
  CheckpointRepo bare;
  bare.commit("x");
  CheckpointRepo refs_clone;
  refs_clone.commit_with_checkpoint(ulid);
  CheckpointRepo stale_clone;
  stale_clone.set_ref("refs/remotes/origin/entire/checkpoints/v1",
                      { { "ab/cdef012345/0/metadata.json", "{}" } });
  stale_clone.commit_with_checkpoint("0123456789ab");
  const std::string no_trailer =
    "Commit HEAD~1 names no Entire checkpoint (no Entire-Checkpoint trailer): pick a "
    "commit made with Entire (git log --grep=Entire-Checkpoint)\n";
  const std::string branch_fetch =
    "git fetch origin +refs/heads/entire/checkpoints/v1:refs/remotes/origin/entire/checkpoints/v1\n";
  // In the last row PATH holds only an empty folder, so git cannot be found although the
  // repository itself is fine.
  const std::vector<Case> cases = {
    { { "telemetry", "HEAD~1", "--repo", repo() }, "✗ " + no_trailer },
    { { "telemetry", "HEAD~1", "--repo", repo(), "--json" }, "✗ " + no_trailer },
    { { "session-id", "HEAD~1", "--repo", repo() }, "✗ " + no_trailer },
    { { "telemetry", "--repo", repo() },
      "warning: zelkor_precommit.agents.entire: Entire checkpoint cli_version '3.1' may be incompatible — "
      "zelkor was tested with 0.x\n✗ No agent telemetry for commit HEAD\n" },
    { { "session-id", "--repo", repo() }, "✗ No agent session id for commit HEAD\n" },
    { { "telemetry", "--repo", bare.root().string() },
      "✗ No Entire checkpoints here: no branch entire/checkpoints/v1, no checkpoint refs, and commit HEAD "
      "names "
      "none; set Entire up with entire enable\n" },
    { { "telemetry", "no-such-commit", "--repo", repo() },
      "✗ No commit no-such-commit in this repository: name a commit that exists (git log lists them)\n" },
    { { "telemetry", "--repo", empty.path().string() },
      "✗ " + empty.path().string() + " is not a git repository git can use: run zelkor in one (git -C " +
        empty.path().string() + " status says why)\n" },
    { { "telemetry", "--repo", (empty.path() / "nope").string() },
      "✗ --repo " + (empty.path() / "nope").string() + " is not a folder\n" },
    { { "telemetry", "--repo", refs_clone.root().string() },
      "✗ Checkpoint " + ulid +
        " of commit HEAD is not here: fetch it with git fetch origin +refs/entire/checkpoints/ZN/" + ulid +
        ":refs/entire/checkpoints/ZN/" + ulid + "\n" },
    { { "session-id", "--repo", stale_clone.root().string() },
      "✗ Checkpoint 0123456789ab of commit HEAD is not here (the checkpoint branch is here only as origin's, "
      "fetched before it): fetch it with " +
        branch_fetch },
    { { "telemetry", "--repo", repo() },
      "✗ git is not installed (or not on PATH): install git to read Entire checkpoints\n",
      { { "PATH", empty.path().string() } } },
  };
  for (const auto& c : cases) {
    // Reads three arguments without a check, so every row needs at least three.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const auto run = zelkor_in_pipe(c.args, c.env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.notice);
  }
}

// Without --repo, or with a relative one, the notice names the folder as `zelkor status` does.
TEST_F(TelemetryCommand, OutsideARepositoryTheNoticeNamesTheFolder)
{
  TempDir outside;
  std::filesystem::create_directory(outside.path() / "sub");
  // The child process sees its working directory with symbolic links resolved, so the expected
  // name has to be resolved too; a temporary folder reached through a link would otherwise not
  // match.
  const std::string folder = std::filesystem::canonical(outside.path()).string();
  // The folder is named in a tidy absolute form: a trailing slash is dropped, and sub/.. folds
  // back to the starting folder.
  const struct
  {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
    { { "telemetry" }, folder },
    { { "session-id", "--repo", "." }, folder },
    { { "telemetry", "--repo", "sub/" }, folder + "/sub" },
    { { "telemetry", "--repo", "sub/.." }, folder },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Calls run_zelkor directly because zelkor_in_pipe has no way to set the working directory.
    const auto run = zelkor_test::run_zelkor(
      c.args, { .environment = { { "NO_COLOR", std::nullopt } }, .working_directory = folder });
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err,
              "✗ " + c.named + " is not a git repository git can use: run zelkor in one (git -C " + c.named +
                " status says why)\n");
  }
}

TEST_F(TelemetryCommand, VerboseSaysWhereTheCheckpointWasFoundAndWhatWasRead)
{
  const auto run = zelkor_in_pipe({ "--verbose", "telemetry", "HEAD~2", "--repo", repo(), "--json" });
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string prefix = "debug: zelkor_precommit.cli: Entire ";
  // The fixture stores no metadata.json at the top of the checkpoint, so that read is reported as
  // not readable, yet the run goes on to the files in folder 0 and exits 0.
  EXPECT_EQ(run.err,
            prefix + "checkpoint abcdef found at entire/checkpoints/v1:ab/cdef\n" + prefix +
              "read entire/checkpoints/v1:ab/cdef/metadata.json: not readable\n" + prefix +
              "read entire/checkpoints/v1:ab/cdef/0/metadata.json (" + std::to_string(m_metadata_bytes) +
              " bytes)\n" + prefix + "read entire/checkpoints/v1:ab/cdef/0/full.jsonl (" +
              std::to_string(m_transcript_bytes) + " bytes)\n");
}

TEST_F(TelemetryCommand, VerboseShowsTheDebugLine)
{
  const auto quiet = zelkor_in_pipe({ "telemetry", "--repo", repo() });
  // An exact match on the quiet run shows that the debug line is absent without the flag.
  EXPECT_EQ(quiet.err,
            "warning: zelkor_precommit.agents.entire: Entire checkpoint cli_version '3.1' may be "
            "incompatible — zelkor was tested with 0.x\n✗ No agent telemetry for commit HEAD\n");
  // The flag has to work both before the subcommand, as a global option, and after its arguments.
  for (const auto& args : { std::vector<std::string>{ "--verbose", "telemetry", "--repo", repo() },
                            std::vector<std::string>{ "telemetry", "--repo", repo(), "--verbose" } }) {
    const auto verbose = zelkor_in_pipe(args);
    EXPECT_EQ(verbose.status, 1);
    EXPECT_NE(
      verbose.err.find("debug: zelkor_precommit.agents.entire: Entire checkpoint has no usable telemetry — "
                       "skipping\n"),
      std::string::npos)
      << verbose.err;
  }
}

TEST_F(TelemetryCommand, SessionId)
{
  const auto run = zelkor_in_pipe({ "session-id", "HEAD~2", "--repo", repo() });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "sess-42\n");
  EXPECT_EQ(run.err, "");
}

// A session id that would show other than it is: refused, to a terminal and to a pipe alike,
// with nothing on standard output and a notice that shows it harmless.
TEST(TelemetrySessionId, AnIdWithControlOrReorderingCharactersIsRefused)
{
  CheckpointRepo repo;
  const struct
  {
    // Each refused character is shown as one question mark, even U+202E, which takes three bytes
    // in UTF-8.
    std::string id;
    std::string shown;
  } cases[] = {
    { "sess\u001b]0;owned\u0007", "sess?]0;owned?" },
    { "sess-\u202egpj.exe", "sess-?gpj.exe" },
  };
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The path must agree with the id committed in the loop below: for i = 1, c1/0000000001 here
    // is checkpoint c10000000001 there. If they differed, the run would report a missing
    // checkpoint instead of a bad id.
    files["c" + std::to_string(i) + "/000000000" + std::to_string(i) + "/0/metadata.json"] =
      Json{ { "session_id", cases[i].id } }.dump();
  }
  repo.set_checkpoints(files);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].shown);
    // The new commit becomes HEAD, which is what session-id reads when no revision is given.
    repo.commit_with_checkpoint("c" + std::to_string(i) + "000000000" + std::to_string(i));
    const std::string notice = "✗ The agent session id of commit HEAD is not a valid id: \"" +
                               cases[i].shown + "\" holds control or bidirectional formatting characters";
    const auto piped = zelkor_in_pipe({ "session-id", "--repo", repo.root().string() });
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, notice + "\n");
    // A terminal receives standard output and standard error together, so equality with the notice
    // alone also shows that the id was not printed.
    const std::string shown = zelkor_on_terminal({ "session-id", "--repo", repo.root().string() }, 80, true);
    EXPECT_EQ(without_escapes(shown), notice + "\n");
  }
}

TEST_F(TelemetryCommand, WorksWhenStartedWithChildSignalsIgnored)
{
  // An ignored SIGCHLD is inherited across exec; git's exit status must still be read.
  ProcessOptions options;
  // The shell takes the executable as $0 and the repository as $1, so neither path needs quoting
  // inside the script. Because of exec, zelkor replaces the shell and starts with the ignored
  // signal; in that state the system discards the status of ended children, and waiting for git
  // would fail with ECHILD.
  options.argv = {
    "sh", "-c", "trap '' CHLD; exec \"$0\" session-id HEAD~2 --repo \"$1\"", k_zelkor, repo()
  };
  options.stdin_data = "";
  options.timeout = std::chrono::seconds(60);
  const auto result = run_process(options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "sess-42\n");
}

TEST(TelemetryInterrupt, CtrlCExits130AndTakesTheRunningGitAlong)
{
  TempDir bin;
  const auto pid_file = bin.path() / "git.pid";
  zelkor_test::write_script(bin.path() / "git", "echo $$ > '" + pid_file.string() + "'\nexec sleep 60");
  // The folder with the fake git comes first so that it is the one found; the system folders are
  // still needed for sleep.
  const std::string path = "PATH=" + bin.path().string() + ":/usr/bin:/bin";
  std::vector<std::string> args = { k_zelkor, "telemetry", "--repo", bin.path().string() };
  std::vector<char*> argv;
  for (auto& arg : args) {
    // These pointers lead into the strings of args, so args must not be changed or destroyed
    // before the spawn.
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::string env_path = path;
  char* envp[] = { env_path.data(), nullptr };
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored SIGINT is inherited, for instance when a shell starts the tests in the background.
  // Resetting it to the default gives zelkor the same starting point however the tests are run.
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t zelkor_pid = -1;
  ASSERT_EQ(posix_spawn(&zelkor_pid, argv[0], nullptr, &attr, argv.data(), envp), 0);
  posix_spawnattr_destroy(&attr);

  pid_t git_pid = 0;
  // Waits up to about 5 seconds (500 tries of 10 ms) for git to be running, so that the interrupt
  // arrives in the middle of a git call. A file that is missing or still empty leaves git_pid at 0
  // and the loop goes on.
  for (int i = 0; i < 500 && git_pid == 0; ++i) {
    std::ifstream in(pid_file);
    in >> git_pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(git_pid, 0);
  ::kill(zelkor_pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(zelkor_pid, &status, 0), zelkor_pid);
  // Zelkor has to exit by itself rather than die of the signal; 130 is the shell convention of 128
  // plus 2, the number of SIGINT.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // Killed with its group: gone, or a zombie until whoever adopted it reaps it.
  const auto dead = [&] {
    // The file begins with the process id, the name in brackets and the state letter. Splitting at
    // spaces works because the name of sleep has none. When the process is gone the file cannot be
    // opened, the read fails, and that counts as dead.
    std::ifstream stat("/proc/" + std::to_string(git_pid) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  bool gone = false;
  // The kill and the reaping take effect a little later than zelkor's own exit, so the check is
  // repeated for up to about 2 seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = dead();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(TelemetryCommand, SummaryWithoutTerminal)
{
  // With no terminal to ask, the width of the chart is taken from COLUMNS.
  const auto run = zelkor_in_pipe({ "telemetry", "HEAD~2", "--repo", repo() }, { { "COLUMNS", "60" } });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_LE(widest_bar_row(run.out), 60u) << run.out;
  for (const char* part : { "claude-opus",
                            "1,235,801",
                            "98,765",
                            "1,234,567",
                            "1,200 agent lines",
                            "97.6% agent",
                            "src/a.py",
                            "zelkor-review",
                            "zelkor:cli:memory add",
                            "Evil?[2J",
                            "█" }) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
  }
  const auto wide = zelkor_in_pipe({ "telemetry", "HEAD~2", "--repo", repo() }, { { "COLUMNS", "120" } });
  EXPECT_LE(widest_bar_row(wide.out), 120u);
  // The lower bound shows that the chart grows with the width; a chart of fixed size under 60
  // columns would pass the other two checks.
  EXPECT_GT(widest_bar_row(wide.out), 100u);
}

TEST_F(TelemetryCommand, SummaryOnATerminal)
{
  const auto coloured = zelkor_on_terminal({ "telemetry", "HEAD~2", "--repo", repo() }, 50, false);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos) << coloured;
  EXPECT_LE(widest_bar_row(without_escapes(coloured)), 50u) << without_escapes(coloured);
  EXPECT_NE(coloured.find("Read"), std::string::npos);
  const auto plain = zelkor_on_terminal({ "telemetry", "HEAD~2", "--repo", repo() }, 70, true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_LE(widest_bar_row(without_escapes(plain)), 70u);
  // More than 60 columns here, against at most 50 in the coloured run, shows that the width
  // follows the terminal.
  EXPECT_GT(widest_bar_row(without_escapes(plain)), 60u);
}

// A checkpoint holding its session's running total: the summary says how much earlier work it
// includes and what the commit's own share is; --json prints the record as it stands. A squash
// merge whose checkpoints are partly here says how many are missing.
TEST(TelemetryOwnShare, EarlierWorkAndPartlyMissingCheckpoints)
{
  CheckpointRepo repo;
  // Builds the metadata of one session with a fixed output of 10 tokens, so only input and API
  // calls differ between the checkpoints.
  const auto row = [](int input, int calls) {
    return R"({"agent": "Claude Code", "model": "m", "session_id": "s1", "token_usage": {"input_tokens": )" +
           std::to_string(input) + R"(, "output_tokens": 10, "api_call_count": )" + std::to_string(calls) +
           "}}";
  };
  const std::string tool = R"({"type":"tool_use","name":"Read"})"
                           "\n";
  // The totals run up over three commits of session s1: input 1000, 1500, 4000; calls 3, 5, 9;
  // tool uses 1, 2, 3. The last commit's own share is the difference from the one before: 2,500
  // input, 0 output, 4 API calls and 1 tool call. The hash of the first commit is kept because the
  // summary says since when the session has been running.
  const std::string first =
    repo.commit_with_sessions("a00000000001", { { row(1000, 3), tool, std::nullopt } });
  repo.commit_with_sessions("a00000000002", { { row(1500, 5), tool + tool, std::nullopt } });
  repo.commit_with_sessions("a00000000003", { { row(4000, 9), tool + tool + tool, std::nullopt } });

  const auto summary = zelkor_in_pipe({ "telemetry", "--repo", repo.root().string() });
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(
    summary.out.find("\nincludes 2 earlier checkpoints of this session, since " + first.substr(0, 7) +
                     "; this commit's own share: input 2,500 · output 0 · 4 API calls · 1 tool call\n"),
    std::string::npos)
    << summary.out;
  const auto json = zelkor_in_pipe({ "telemetry", "--repo", repo.root().string(), "--json" });
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(Json::parse(json.out)["tokens"]["input"], 4000);
  EXPECT_EQ(json.err, "");

  // The squash names one checkpoint that is stored and one that was not created, which gives 1 of
  // 2 missing. The run still succeeds with the figures it has, and the notice goes to standard
  // error so that JSON on standard output stays parseable.
  repo.commit("Squash\n\nEntire-Checkpoint: a00000000003\nEntire-Checkpoint: a0000000000f\n");
  for (const auto& args :
       std::vector<std::vector<std::string>>{ { "telemetry" }, { "telemetry", "--json" } }) {
    std::vector<std::string> full = args;
    full.insert(full.end(), { "--repo", repo.root().string() });
    const auto partly = zelkor_in_pipe(full);
    ASSERT_EQ(partly.status, 0) << partly.err;
    EXPECT_EQ(
      partly.err,
      "1 of the 2 checkpoints this commit names is not here, so its figures are partial; fetch "
      "every checkpoint with: git fetch origin '+refs/entire/checkpoints/*:refs/entire/checkpoints/*' "
      "'+refs/heads/entire/checkpoints/*:refs/remotes/origin/entire/checkpoints/*'\n");
  }
}
