// The range reader under faults: a batch git that hangs half way through a range, and a range
// long enough that keeping what each commit read would show in memory.

#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/find/read_context.hpp"
#include "faults/fault_support.hpp"
#include "host/json.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/fake_git.hpp"
#include "support/zelkor_run.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>

using namespace zelkor_precommit;
using agents::entire::CommitTelemetry;
using agents::entire::EntireAdapter;
using agents::entire::RangeReport;
using zelkor_test::Clock;
using zelkor_test::seconds_since;
using zelkor_test::tool_line;

// The batch stops answering at the second of three checkpointed commits: the range ends at the
// one time-out as timed out, and neither git nor anything it started is left running.
TEST(RangeFaults, BatchThatHangsEndsTheRange)
{
  zelkor_test::CheckpointRepo repo;
  std::vector<std::string> commits;
  for (const std::string id : { "a10000000001", "a20000000002", "a30000000003" }) {
    repo.set_checkpoint_ref(
      id,
      { { "metadata.json",
          R"({"sessions": [{"metadata": "/0/metadata.json", "transcript": "/0/full.jsonl"}]})" },
        { "0/metadata.json", R"({"model": "m", "token_usage": {"output_tokens": 1}})" },
        { "0/full.jsonl", tool_line("Tool" + id) } });
    commits.push_back(repo.commit_with_checkpoint(id));
    repo.commit("Plain");
  }
  const auto newest = EntireAdapter().get_telemetry_for_commit(commits.back(), repo.root());
  ASSERT_TRUE(newest);

  const zelkor_test::FakeGit fake(R"(case "$*" in
  *--batch-command*)
    while IFS= read -r line; do
      case "$line" in *a20000000002*) sleep 600 & echo $! > "$DIR/sleeper"; wait ;; esac
      printf '%s\n' "$line"
    done | "$REAL" "$@" ;;
  *) exec "$REAL" "$@" ;;
esac)");
  std::vector<CommitTelemetry> records;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  const auto start = Clock::now();
  const RangeReport report = EntireAdapter().get_telemetry_for_range(
    "HEAD",
    repo.root(),
    [&](CommitTelemetry&& record) { records.push_back(std::move(record)); },
    [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });
  const double elapsed = seconds_since(start);

  EXPECT_EQ(report.cause, RangeReport::Cause::git_timed_out);
  EXPECT_EQ(report.commits, 6u);
  EXPECT_EQ(report.checkpointed, 3u);
  // The own shares are read before any record is handed over (the newest commit's share needs
  // the oldest rows), so the time-out there ends the range with nothing handed over.
  EXPECT_EQ(records.size(), 0u);
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{}));
  // One time-out, not one per question left: a second would take the run past twice the limit,
  // which leaves room for a loaded machine.
  const double limit = static_cast<double>(agents::entire::detail::GIT_TIMEOUT.count());
  EXPECT_GE(elapsed, limit);
  EXPECT_LT(elapsed, 2 * limit);
  EXPECT_EQ(zelkor_test::children_of(::getpid()), std::vector<pid_t>{}) << "a child process was left behind";
  const pid_t sleeper = std::stoi(zelkor_test::read_text(fake.dir() / "sleeper"));
  // Killed with the batch's process group.
  EXPECT_TRUE(zelkor_test::ends_soon(sleeper));
}

// SIGINT, SIGTERM or SIGHUP while `zelkor report` waits on a batch git that hangs: the
// conventional status, and neither git nor what it started is left running.
TEST(RangeFaults, SignalsDuringAReportEndEveryGit)
{
  zelkor_test::CheckpointRepo repo;
  for (const std::string id : { "b10000000001", "b20000000002" }) {
    repo.set_checkpoint_ref(
      id,
      { { "metadata.json", R"({"sessions": [{"metadata": "/0/metadata.json"}]})" },
        { "0/metadata.json", R"({"model": "m", "token_usage": {"output_tokens": 1}})" } });
    repo.commit_with_checkpoint(id);
  }
  const zelkor_test::FakeGit fake(R"(case "$*" in
  *--batch-command*)
    sleep 600 &
    echo $! >> "$DIR/pids"
    echo $$ >> "$DIR/pids"
    wait ;;
  *) exec "$REAL" "$@" ;;
esac)");
  for (const int signal : { SIGINT, SIGTERM, SIGHUP }) {
    SCOPED_TRACE(strsignal(signal));
    std::filesystem::remove(fake.dir() / "pids");
    zelkor_test::TempDir out;
    zelkor_test::Child child(
      { .argv = { zelkor_test::zelkor_executable().string(), "report", "--repo", repo.root().string() },
        .environment = { { "PATH", fake.path_value() }, { "NO_COLOR", "1" } },
        .output_dir = out.path() });
    // A git's pids are written once the batch runs (there may be more than one).
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string pids;
    for (; Clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
      pids = zelkor_test::read_text(fake.dir() / "pids");
      if (std::count(pids.begin(), pids.end(), '\n') >= 2) {
        break;
      }
    }
    child.signal(signal);
    const auto status = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.finished);
    EXPECT_EQ(status.shell_status(), 128 + signal) << child.err();
    std::istringstream lines(zelkor_test::read_text(fake.dir() / "pids"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      EXPECT_TRUE(zelkor_test::ends_soon(std::stoi(line))) << "pid " << line << " was left running";
    }
    EXPECT_GE(count, 2) << "the batch git never started";
  }
}

// 200 commits, each naming a checkpoint whose transcript is 4 MB (one blob that every checkpoint
// shares, so the repository stays small): 800 MB read in all, while the reader's own peak stays
// near what one commit needs.
TEST(RangeFaults, MemoryFollowsOneCommitNotTheRange)
{
  constexpr int k_commits = 200;
  std::string transcript;
  const std::string filler = R"({"type":"progress","data":")" + std::string(1000, 'p') + "\"}\n";
  int reads = 0;
  for (; transcript.size() < 4 * 1024 * 1024; ++reads) {
    for (int i = 0; i < 100; ++i) {
      transcript += filler;
    }
    transcript += tool_line("Read") + "\n";
  }
  const std::string metadata = R"({"model": "m", "token_usage": {"output_tokens": 1}})";

  // One fast-import: the two blobs, the checkpoint branch naming them in every folder, and the
  // commits of main naming the checkpoints.
  zelkor_test::CheckpointRepo repo;
  std::ostringstream stream;
  stream << "blob\nmark :1\ndata " << transcript.size() << "\n" << transcript << "\n";
  stream << "blob\nmark :2\ndata " << metadata.size() << "\n" << metadata << "\n";
  stream << "commit refs/heads/entire/checkpoints/v1\ncommitter Dev <dev@example.com> 1765000000 +0000\n"
            "data 11\nCheckpoints\n";
  std::vector<std::string> ids;
  for (int i = 0; i < k_commits; ++i) {
    char id[13];
    std::snprintf(id, sizeof id, "ab%010x", i);
    ids.emplace_back(id);
    const std::string folder = ids.back().substr(0, 2) + "/" + ids.back().substr(2) + "/0/";
    stream << "M 100644 :2 " << folder << "metadata.json\nM 100644 :1 " << folder << "full.jsonl\n";
  }
  stream << "\n";
  for (const auto& id : ids) {
    const std::string message = "Agent work\n\nEntire-Checkpoint: " + id + "\n";
    stream << "commit refs/heads/main\ncommitter Dev <dev@example.com> 1765000000 +0000\ndata "
           << message.size() << "\n"
           << message << "\n";
  }
  zelkor_test::git(repo.root(), { "fast-import", "--quiet" }, stream.str());

  zelkor_test::TempDir out;
  // Under AddressSanitizer, freed blocks would stay resident in its quarantine (256 MB) and
  // hide what the reader itself keeps.
  const char* asan = std::getenv("ASAN_OPTIONS");
  zelkor_test::Child child(
    { .argv = { std::string(ZELKOR_BIN_DIR) + "/zelkor_range_reader", repo.root().string(), "HEAD" },
      .environment = { { "ASAN_OPTIONS",
                         std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0" } },
      .output_dir = out.path(),
      .measure_rss = true });
  const auto status = child.wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.finished);
  EXPECT_EQ(status.shell_status(), 0) << child.err();
  std::istringstream lines(child.out());
  std::vector<std::string> records;
  for (std::string line; std::getline(lines, line);) {
    records.push_back(line);
  }
  ASSERT_EQ(records.size(), static_cast<std::size_t>(k_commits) + 1);
  EXPECT_EQ(records.back(), "0 200 200");
  const std::string breakdown = R"("tool_breakdown":{"Read":)" + std::to_string(reads) + "}";
  for (int i = 0; i < k_commits; ++i) {
    EXPECT_NE(records[static_cast<std::size_t>(i)].find(breakdown), std::string::npos) << records[i];
  }
  const long sum_kb = static_cast<long>(transcript.size()) / 1024 * k_commits;
  EXPECT_LT(status.max_rss_kb, 64 * 1024 * zelkor_test::MEMORY_SLACK)
    << "peak RSS " << status.max_rss_kb << " kB of " << sum_kb << " kB read";
  RecordProperty("peak_rss_kb", std::to_string(status.max_rss_kb));
}
