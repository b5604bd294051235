// git misbehaving under the telemetry reader: killed while it writes, writing invalid UTF-8,
// never exiting. Each must give absent data within the time-out and leave no child behind.

#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/find/git_access.hpp"
#include "faults/fault_support.hpp"
#include "foundation/process.hpp"
#include "foundation/utf8.hpp"
#include "host/json.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/fake_git.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkor_run.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

using namespace zelkor_precommit;
using agents::entire::EntireAdapter;
using zelkor_test::children_of;
using zelkor_test::Clock;
using zelkor_test::FakeGit;
using zelkor_test::seconds_since;
using zelkor_test::TempDir;
using zelkor_test::tool_line;

namespace {

constexpr const char* k_id = "c0ffee0123";

const std::string k_metadata = R"({"model": "m1", "token_usage": {"input_tokens": 10, "output_tokens": 5}})";

// A repository whose HEAD carries checkpoint k_id holding `files` (paths below its folder).
struct Repo
{
  zelkor_test::CheckpointRepo repo;
  std::string head;

  explicit Repo(const std::map<std::string, std::string>& files)
  {
    zelkor_test::TreeFiles tree;
    for (const auto& [path, content] : files) {
      tree["c0/ffee0123/" + path] = content;
    }
    repo.set_checkpoints(tree);
    head = repo.commit_with_checkpoint(k_id);
  }

  std::string root() const { return repo.root().string(); }
};

void expect_no_children()
{
  EXPECT_EQ(children_of(::getpid()), std::vector<pid_t>{}) << "a child process was left behind";
}

} // namespace

// A 16 MB transcript whose git dies after the first megabyte: the transcript is absent (no
// histogram from a cut-off text), the metadata still counts, and no child is left.
TEST(GitFaults, KilledWhileWritingALargeTranscript)
{
  std::string transcript;
  while (transcript.size() < 16 * 1024 * 1024) {
    transcript += tool_line("Read") + "\n";
  }
  const auto lines = std::count(transcript.begin(), transcript.end(), '\n');
  const Repo repo({ { "0/metadata.json", k_metadata }, { "0/full.jsonl", transcript } });

  const auto whole = EntireAdapter().get_telemetry_for_commit(repo.head, repo.root());
  ASSERT_TRUE(whole);
  EXPECT_EQ(agents::base::to_json(*whole)["tool_breakdown"], Json({ { "Read", lines } }));

  const FakeGit fake(R"(case "$*" in
  *full.jsonl*) "$REAL" "$@" | head -c 1000000; kill -KILL $$ ;;
  *) exec "$REAL" "$@" ;;
esac)");
  const auto start = Clock::now();
  const auto cut = EntireAdapter().get_telemetry_for_commit(repo.head, repo.root());
  EXPECT_LT(seconds_since(start), 5.0);
  ASSERT_TRUE(cut);
  const Json json = agents::base::to_json(*cut);
  EXPECT_EQ(json["model"], "m1");
  EXPECT_FALSE(json.contains("tool_breakdown")) << json.dump();
  expect_no_children();
}

// Invalid UTF-8 from git, in stored files and in git's own output: the tool prints valid UTF-8
// JSON or nothing, and never fails for it.
TEST(GitFaults, InvalidUtf8FromGit)
{
  const Repo repo({ { "0/metadata.json",
                      "{\"model\": \"cl\xff"
                      "aude\", \"token_usage\": {\"output_tokens\": 5}}" },
                    { "0/full.jsonl",
                      tool_line("Re\xc3\x28"
                                "d") +
                        "\n\x80\x81\xfe\n" + tool_line("Edit\xed\xa0\x80") + "\n" + tool_line("Read") } });
  const std::vector<std::string> args = { "telemetry", repo.head, "--repo", repo.root(), "--json" };
  const auto stored = zelkor_test::run_zelkor(args, { .timeout = std::chrono::seconds(30) });
  ASSERT_EQ(stored.exit_status, 0) << stored.err;
  EXPECT_TRUE(foundation::is_valid_utf8(stored.out));
  const Json json = Json::parse(stored.out);
  EXPECT_EQ(json["model"],
            "cl\xef\xbf\xbd"
            "aude");
  EXPECT_EQ(json["tool_breakdown"]["Read"], 1);

  // A git whose every answer is bytes that are no UTF-8 at all.
  const FakeGit fake(R"(case "$1" in
  rev-parse) exec "$REAL" "$@" ;;
  *) printf '\377\376\300\200bad\355\240\200\n'; exit 0 ;;
esac)");
  const auto garbage = zelkor_test::run_zelkor(
    args, { .environment = { { "PATH", fake.path_value() } }, .timeout = std::chrono::seconds(30) });
  EXPECT_EQ(garbage.outcome, foundation::ProcessResult::Outcome::exited);
  EXPECT_EQ(garbage.exit_status, 1);
  EXPECT_EQ(garbage.out, "");
  EXPECT_TRUE(foundation::is_valid_utf8(garbage.err));
  // The trailer read as the garbage it is, decoded leniently, and found nowhere.
  EXPECT_EQ(garbage.err,
            "✗ Checkpoint \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD of commit " +
              repo.head +
              " is not here: fetch it with git fetch origin "
              "+refs/heads/entire/checkpoints/v1:refs/remotes/origin/entire/checkpoints/v1\n");
}

// A git that never exits, with a child of its own: the transcript read gives up at its time-out,
// the rest of the telemetry stays, and neither git nor its child outlives the call.
TEST(GitFaults, GitThatNeverExits)
{
  const Repo repo({ { "0/metadata.json", k_metadata }, { "0/full.jsonl", tool_line("Read") } });
  const FakeGit fake(R"(case "$*" in
  */0/full.jsonl*) sleep 600 & echo $! > "$DIR/sleeper"; wait ;;
  *) exec "$REAL" "$@" ;;
esac)");
  const auto start = Clock::now();
  const auto telemetry = EntireAdapter().get_telemetry_for_commit(repo.head, repo.root());
  const double elapsed = seconds_since(start);
  const double limit = static_cast<double>(agents::entire::detail::GIT_TRANSCRIPT_TIMEOUT.count());
  EXPECT_GE(elapsed, limit);
  EXPECT_LT(elapsed, limit + 3);
  ASSERT_TRUE(telemetry);
  EXPECT_FALSE(agents::base::to_json(*telemetry).contains("tool_breakdown"));
  expect_no_children();
  const pid_t sleeper = std::stoi(zelkor_test::read_text(fake.dir() / "sleeper"));
  // Killed with git's process group.
  EXPECT_TRUE(zelkor_test::ends_soon(sleeper));
}

// The executable with a git that hangs on every call: it gives up after one git time-out (no
// later git call waits again), says so, and leaves no process of its own behind.
TEST(GitFaults, ExecutableWithAHangingGit)
{
  const Repo repo({ { "0/metadata.json", k_metadata } });
  TempDir out;
  const FakeGit fake(R"(echo "$*" >> "$DIR/calls"; sleep 600 & echo $! >> "$DIR/sleepers"; wait)");
  zelkor_test::Child child(
    { .argv = { zelkor_test::zelkor_executable().string(), "telemetry", "--repo", repo.root() },
      .environment = { { "PATH", fake.path_value() }, { "NO_COLOR", "1" } },
      .output_dir = out.path() });
  const auto start = Clock::now();
  const auto status = child.wait(std::chrono::seconds(30));
  const double elapsed = seconds_since(start);
  ASSERT_TRUE(status.finished);
  const double one = static_cast<double>(agents::entire::detail::GIT_TIMEOUT.count());
  EXPECT_GE(elapsed, one);
  EXPECT_LT(elapsed, 2 * one);
  EXPECT_EQ(status.shell_status(), 1);
  EXPECT_EQ(child.out(), "");
  EXPECT_EQ(child.err(),
            "✗ git did not answer in time in " + repo.root() +
              ": check that no other git process holds the repository, then try again\n");
  std::istringstream sleepers(zelkor_test::read_text(fake.dir() / "sleepers"));
  int count = 0;
  for (std::string line; std::getline(sleepers, line); ++count) {
    const pid_t sleeper = std::stoi(line);
    EXPECT_TRUE(zelkor_test::ends_soon(sleeper)) << "pid " << sleeper;
  }
  EXPECT_EQ(count, 1) << "git was started again after it timed out:\n"
                      << zelkor_test::read_text(fake.dir() / "calls");
  expect_no_children();
}

// The generic runner: a child that writes without end is killed at the output limit, at once,
// with its process group.
TEST(GitFaults, OutputLimitEndsAnEndlessWriter)
{
  for (const char* stream : { "", " >&2" }) {
    SCOPED_TRACE(*stream == '\0' ? "standard output" : "standard error");
    const auto start = Clock::now();
    const auto result =
      foundation::run_process({ .argv = { "sh", "-c", std::string("yes 0123456789abcdef") + stream },
                                .timeout = std::chrono::seconds(20),
                                .max_output_bytes = 1 << 20 });
    EXPECT_LT(seconds_since(start), 10.0);
    EXPECT_EQ(result.outcome, foundation::ProcessResult::Outcome::too_much_output);
    EXPECT_LE(result.out.size() + result.err.size(), (1u << 20) + (1u << 19));
    expect_no_children();
  }
}

// A git that writes transcript lines without end: the transcript is absent, long before the
// time-out, and the zelkor process holds no more than a few times the limit.
TEST(GitFaults, GitThatWritesWithoutEnd)
{
  const Repo repo({ { "0/metadata.json", k_metadata }, { "0/full.jsonl", tool_line("Read") } });
  TempDir out;
  const FakeGit fake("case \"$*\" in\n  */0/full.jsonl*) exec yes '" + tool_line("Read") +
                     "' ;;\n  *) exec \"$REAL\" \"$@\" ;;\nesac");
  zelkor_test::Child child(
    { .argv = { zelkor_test::zelkor_executable().string(), "telemetry", "--json", "--repo", repo.root() },
      .environment = { { "PATH", fake.path_value() } },
      .output_dir = out.path(),
      .measure_rss = true });
  const auto status = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.finished);
  EXPECT_EQ(status.shell_status(), 0) << child.err();
  const Json json = Json::parse(child.out());
  EXPECT_EQ(json["model"], "m1");
  EXPECT_FALSE(json.contains("tool_breakdown"));
  const long limit_kb = static_cast<long>(agents::entire::detail::GIT_MAX_OUTPUT_BYTES / 1024);
  EXPECT_LT(status.max_rss_kb, 3 * limit_kb * zelkor_test::MEMORY_SLACK)
    << "peak RSS " << status.max_rss_kb << " kB";
  RecordProperty("peak_rss_kb", std::to_string(status.max_rss_kb));
}

// A manifest listing 100,000 sessions that all name one small metadata document and one small
// transcript: each file is read once, every session still counts, and memory follows the bytes
// read rather than the number of sessions.
TEST(GitFaults, ManySessionsNamingOneTranscript)
{
  constexpr std::size_t k_sessions = 100000;
  std::string manifest = R"({"cli_version": "0.9.0", "sessions": [)";
  for (std::size_t i = 0; i < k_sessions; ++i) {
    manifest += (i == 0 ? "" : ",");
    manifest += R"({"metadata": "/0/metadata.json", "transcript": "/0/full.jsonl"})";
  }
  manifest += "]}";
  const std::string metadata = R"({"agent": "Claude Code", "token_usage": {"output_tokens": 3}})";
  const std::string transcript =
    tool_line("Read") + "\n" + tool_line("Edit") + "\n" + tool_line("Read") + "\n";
  zelkor_test::CheckpointRepo repo;
  repo.set_checkpoint_ref(
    "a1b2c3d4e5f6",
    { { "metadata.json", manifest }, { "0/metadata.json", metadata }, { "0/full.jsonl", transcript } });
  repo.commit_with_checkpoint("a1b2c3d4e5f6");

  TempDir out;
  zelkor_test::Child child({ .argv = { zelkor_test::zelkor_executable().string(),
                                       "--verbose",
                                       "telemetry",
                                       "--json",
                                       "--repo",
                                       repo.root().string() },
                             .output_dir = out.path(),
                             .measure_rss = true });
  const auto status = child.wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.finished);
  EXPECT_EQ(status.shell_status(), 0) << child.err();
  const Json json = Json::parse(child.out());
  const auto sessions = static_cast<std::int64_t>(k_sessions);
  EXPECT_EQ(json["tool_breakdown"], Json({ { "Read", 2 * sessions }, { "Edit", sessions } }));
  EXPECT_EQ(json["tokens"]["output"], 3 * sessions);
  // The manifest, the metadata document and the transcript, once each.
  std::istringstream err(child.err());
  std::vector<std::string> reads;
  for (std::string line; std::getline(err, line);) {
    if (line.find(": Entire read ") != std::string::npos) {
      reads.push_back(line.substr(line.find(": Entire read ") + 14));
    }
  }
  const auto read = [](const std::string& path, const std::string& content) {
    return "refs/entire/checkpoints/f6/a1b2c3d4e5f6:" + path + " (" + std::to_string(content.size()) +
           " bytes)";
  };
  EXPECT_EQ(reads,
            (std::vector<std::string>{ read("metadata.json", manifest),
                                       read("0/metadata.json", metadata),
                                       read("0/full.jsonl", transcript) }));
  EXPECT_LT(status.max_rss_kb, 200 * 1024 * zelkor_test::MEMORY_SLACK)
    << "peak RSS " << status.max_rss_kb << " kB";
  RecordProperty("peak_rss_kb", std::to_string(status.max_rss_kb));
}
