/*
 * Runs small real programs through run_process and checks the ProcessResult it returns: how the
 * run ended, its status or signal, and the text of both streams. Several cases are ones that could
 * hang a caller, such as full pipes, a standard input left open, or a descendant that keeps the
 * pipes. The programs come from PATH, and each test starts its own, so no state is shared.
 */
#include "util/process.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

using zelkor_precommit::util::ProcessOptions;
using zelkor_precommit::util::ProcessResult;
using zelkor_precommit::util::run_process;
using Outcome = ProcessResult::Outcome;

TEST(RunProcess, CapturesBothStreamsAndStatus)
{
  const auto result = run_process({ .argv = { "sh", "-c", "printf out; printf err >&2; exit 3" } });
  EXPECT_EQ(result.outcome, Outcome::exited);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "err");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock)
{
  // 8 MB on each stream: far beyond a pipe's buffer, so only concurrent reading finishes.
  const auto result =
    run_process({ .argv = { "sh", "-c", "head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2" },
                  .timeout = std::chrono::seconds(30) });
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.out.size(), 8388608u);
  EXPECT_EQ(result.err.size(), 8388608u);
}

TEST(RunProcess, StandardInputIsFedAndClosed)
{
  std::string big(1 << 20, 'x');
  // wc prints its count only at end of input, so this finishes only if standard input is closed
  // once the 1 MiB is written.
  const auto result = run_process({ .argv = { "wc", "-c" }, .stdin_data = big });
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(std::stoul(result.out), big.size());
  // A child that reads nothing and exits must not kill us with SIGPIPE.
  const auto ignored = run_process({ .argv = { "true" }, .stdin_data = big });
  EXPECT_TRUE(ignored.succeeded());
}

TEST(RunProcess, TimeOutKillsTheWholeGroupAndReaps)
{
  const auto begin = std::chrono::steady_clock::now();
  // The grandchild keeps the pipes open; only killing the group ends the wait.
  const auto result =
    run_process({ .argv = { "sh", "-c", "sleep 30 & sleep 30" }, .timeout = std::chrono::milliseconds(300) });
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(result.outcome, Outcome::timed_out);
  // The bound lies far below the 30 seconds of the sleeps, so waiting for them to end by
  // themselves fails here.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(RunProcess, ChildThatClosesItsPipesStillTimesOut)
{
  // With both outputs closed the reader meets end of file while the child lives on, so the
  // time-out has to cover the wait for its exit as well.
  const auto result = run_process(
    { .argv = { "sh", "-c", "exec >&- 2>&-; sleep 30" }, .timeout = std::chrono::milliseconds(300) });
  EXPECT_EQ(result.outcome, Outcome::timed_out);
}

TEST(RunProcess, StartFailuresAreValues)
{
  const auto missing = run_process({ .argv = { "zelkor-no-such-program-here" } });
  EXPECT_EQ(missing.outcome, Outcome::start_failed);
  EXPECT_FALSE(missing.error.empty());

  const auto bad_dir = run_process({ .argv = { "true" }, .working_directory = "/nonexistent/zelkor/dir" });
  EXPECT_EQ(bad_dir.outcome, Outcome::start_failed);

  // Default options carry no argv, which has to come back as a start failure like the others.
  EXPECT_EQ(run_process({}).outcome, Outcome::start_failed);
}

TEST(RunProcess, WorkingDirectoryAndEnvironment)
{
  const auto tmp = std::filesystem::temp_directory_path();
  // `${HOME-unset}` without a colon gives `unset` only when the variable is absent, so a HOME
  // merely set to an empty string would not pass for a removed one.
  const auto result = run_process({ .argv = { "sh", "-c", "pwd; echo \"${ZK_SET-unset}\" \"${HOME-unset}\"" },
                                    .working_directory = tmp,
                                    .environment = { { "ZK_SET", "v" }, { "HOME", std::nullopt } } });
  EXPECT_EQ(result.out, std::filesystem::canonical(tmp).string() + "\nv unset\n");
}

TEST(RunProcess, SignalledChild)
{
  const auto result = run_process({ .argv = { "sh", "-c", "kill -9 $$" } });
  EXPECT_EQ(result.outcome, Outcome::signalled);
  EXPECT_EQ(result.term_signal, 9);
}
