/*
 * Runs real shell commands through the process runner and checks how each run ends, what it
 * captured and what it leaves behind. The first half uses run_process, which returns both streams
 * in its result; the second uses run_process_streaming, which hands standard output to a sink
 * whose return value decides whether reading goes on. Failures to start come back as an outcome
 * with an error text, while an exception from the sink passes to the caller. Tests that cut a run
 * short also look for surviving children, and for grandchildren by the process id the script
 * prints.
 */
#include "faults/fault_support.hpp"
#include "foundation/process.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using zelkor_precommit::foundation::ProcessOptions;
using zelkor_precommit::foundation::ProcessResult;
using zelkor_precommit::foundation::run_process;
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
  // One MiB is more than a pipe usually holds, so the input has to be fed while the child runs. wc
  // prints its count only at the end of its input, so a result at all shows that the pipe was
  // closed.
  std::string big(1 << 20, 'x');
  const auto result = run_process({ .argv = { "wc", "-c" }, .stdin_data = big });
  EXPECT_TRUE(result.succeeded());
  // stoul skips leading blanks and stops at the newline, so padding around wc's count does not
  // matter.
  EXPECT_EQ(std::stoul(result.out), big.size());
  // A child that reads nothing and exits must not kill us with SIGPIPE.
  const auto ignored = run_process({ .argv = { "true" }, .stdin_data = big });
  EXPECT_TRUE(ignored.succeeded());
}

TEST(RunProcess, TimeOutKillsTheWholeGroupAndReaps)
{
  // The bound of 5 seconds lies well above the 300 ms time-out and well below the 30 second
  // sleeps, so it tells a kill from a natural end even on a slow machine.
  const auto begin = std::chrono::steady_clock::now();
  // The grandchild keeps the pipes open; only killing the group ends the wait.
  const auto result =
    run_process({ .argv = { "sh", "-c", "sleep 30 & sleep 30" }, .timeout = std::chrono::milliseconds(300) });
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(result.outcome, Outcome::timed_out);
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(RunProcess, ChildThatClosesItsPipesStillTimesOut)
{
  // The shell closes both its output pipes at once, so their end of file arrives long before the
  // process ends. The time-out has to cover the wait for the process too, not just the reading.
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

  // With no argv there is no program to run, and that is reported like any other start failure.
  EXPECT_EQ(run_process({}).outcome, Outcome::start_failed);
}

TEST(RunProcess, WorkingDirectoryAndEnvironment)
{
  const auto tmp = std::filesystem::temp_directory_path();
  // An environment entry with a value sets the variable, one with nullopt removes it. The shell's
  // "${HOME-unset}", without a colon, falls back only when the variable is absent, so an empty
  // HOME would not pass.
  const auto result = run_process({ .argv = { "sh", "-c", "pwd; echo \"${ZK_SET-unset}\" \"${HOME-unset}\"" },
                                    .working_directory = tmp,
                                    .environment = { { "ZK_SET", "v" }, { "HOME", std::nullopt } } });
  // The expected folder is made canonical, so a temporary folder reached through a link is
  // compared by its resolved path.
  EXPECT_EQ(result.out, std::filesystem::canonical(tmp).string() + "\nv unset\n");
}

TEST(RunProcess, SignalledChild)
{
  // "$$" is the shell's own process id, so the direct child dies by the signal and the result
  // carries the signal number.
  const auto result = run_process({ .argv = { "sh", "-c", "kill -9 $$" } });
  EXPECT_EQ(result.outcome, Outcome::signalled);
  EXPECT_EQ(result.term_signal, 9);
}

// However many results a caller keeps, each holds an allocation of its own size: a short answer
// must not keep a read buffer alive.
TEST(RunProcess, ResultsOwnNoMoreThanTheirBytes)
{
  // The sizes run from nothing, through texts that fit in a small read, to ones beyond a pipe's
  // usual buffer, so both a single read and growth over many are measured.
  for (const std::size_t size : { 0u, 5u, 300u, 70'000u, 3'000'000u }) {
    SCOPED_TRACE(size);
    const std::string count = std::to_string(size);
    const auto result = run_process(
      { .argv = { "sh", "-c", "head -c " + count + " /dev/zero; head -c " + count + " /dev/zero >&2" } });
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.out.size(), size);
    EXPECT_EQ(result.err.size(), size);
    // std::string's own minimum aside (its in-place buffer, or twice it on the first growth).
    EXPECT_LE(result.out.capacity(), std::max<std::size_t>(size, 30));
    EXPECT_LE(result.err.capacity(), std::max<std::size_t>(size, 30));
  }
}

namespace {

using zelkor_precommit::foundation::kill_running_children;
using zelkor_precommit::foundation::run_process_streaming;

// What a streaming run handed to its sink, piece by piece.
struct Received
{
  std::string bytes;
  std::size_t pieces = 0;
};

// Streams a run into `received` with a sink that always asks for more, so the run can only end for
// reasons other than the sink. Each call must also bring at least one byte.
ProcessResult stream(const ProcessOptions& options, Received& received)
{
  return run_process_streaming(options, [&](std::string_view piece) {
    EXPECT_FALSE(piece.empty());
    received.bytes += piece;
    ++received.pieces;
    return true;
  });
}

// Looks up children by this process's own id. Tests whose child starts a grandchild check that one
// separately by its id, through ends_soon.
void expect_no_children()
{
  EXPECT_EQ(zelkor_test::children_of(::getpid()), std::vector<pid_t>{}) << "a child process was left behind";
}

} // namespace

TEST(RunProcessStreaming, HandsOverStandardOutputInOrderAndKeepsStandardError)
{
  // Far more than a pipe or the runner's buffer on both streams: only reading both at once ends.
  std::string expected;
  // Rebuilds what "seq 1 2000000" prints: 14,888,896 bytes, newlines included.
  for (int i = 1; i <= 2'000'000; ++i) {
    expected += std::to_string(i);
    expected += '\n';
  }
  Received received;
  const auto result = stream({ .argv = { "sh", "-c", "seq 1 2000000; head -c 8388608 /dev/zero >&2; exit 4" },
                               .timeout = std::chrono::seconds(60) },
                             received);
  EXPECT_EQ(result.outcome, Outcome::exited);
  EXPECT_EQ(result.exit_status, 4);
  // Compared inside EXPECT_TRUE so that a mismatch reports two sizes instead of printing megabytes
  // of text.
  EXPECT_TRUE(received.bytes == expected)
    << received.bytes.size() << " bytes, " << expected.size() << " expected";
  EXPECT_GT(received.pieces, 1u);
  // Standard output went to the sink and is not kept a second time in the result.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.size(), 8388608u);
}

TEST(RunProcessStreaming, SinkEndsTheReadAndTheChildsGroup)
{
  // The child's first line names a grandchild that would outlive a kill of the child alone.
  std::string first;
  // Counts sink calls made after the sink has returned false; there must be none, even if more
  // output was already waiting.
  std::size_t calls_after_stop = 0;
  bool stopped = false;
  // "exec yes" puts the endless writer in the shell's place, while the background sleep stays in
  // the same group. The sink refuses more once it has over 100,000 bytes, so only its answer can
  // end the run before the time-out.
  const auto result = run_process_streaming(
    { .argv = { "sh", "-c", "sleep 30 & echo $!; exec yes" }, .timeout = std::chrono::seconds(20) },
    [&](std::string_view piece) {
      if (stopped) {
        ++calls_after_stop;
      }
      first.append(piece);
      stopped = first.size() > 100'000;
      return !stopped;
    });
  EXPECT_EQ(result.outcome, Outcome::stopped_by_sink);
  EXPECT_EQ(calls_after_stop, 0u);
  expect_no_children();
  // The first line is the sleep's process id, printed by "echo $!"; the rest of `first` is output
  // of yes.
  EXPECT_TRUE(zelkor_test::ends_soon(std::stoi(first.substr(0, first.find('\n')))));
}

TEST(RunProcessStreaming, OutputLimitHandsOverExactlyTheLimit)
{
  Received received;
  // Each line is 17 bytes with its newline, and 1,048,576 is 61,680 lines plus 16 bytes. The limit
  // thus falls inside a line, and the last piece has to be cut to match it exactly.
  const auto result = stream({ .argv = { "yes", "0123456789abcdef" },
                               .timeout = std::chrono::seconds(20),
                               .max_output_bytes = 1 << 20 },
                             received);
  EXPECT_EQ(result.outcome, Outcome::too_much_output);
  EXPECT_EQ(received.bytes.size(), 1u << 20);
  EXPECT_TRUE(received.bytes.starts_with("0123456789abcdef\n0123456789abcdef\n"));
  expect_no_children();
}

// A child that stops writing but keeps running, with its pipes open or closed: what it wrote
// arrives, and the time-out (or its own end) ends the run.
TEST(RunProcessStreaming, ChildThatStopsWritingButRuns)
{
  struct Case
  {
    const char* script;
    std::chrono::milliseconds timeout;
    Outcome outcome;
  };
  // The last two cases share a script that lives about 0.2 seconds after closing its pipes. With a
  // time-out of 0 it still exits with 7, so zero means no time limit rather than one that has
  // already run out.
  const Case cases[] = {
    { "echo early; exec sleep 30", std::chrono::milliseconds(300), Outcome::timed_out },
    { "echo early; exec >&- 2>&-; exec sleep 30", std::chrono::milliseconds(300), Outcome::timed_out },
    { "echo early; exec >&- 2>&-; sleep 0.2; exit 7", std::chrono::seconds(20), Outcome::exited },
    { "echo early; exec >&- 2>&-; sleep 0.2; exit 7", std::chrono::milliseconds(0), Outcome::exited },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + ", time-out " + std::to_string(c.timeout.count()) + " ms");
    Received received;
    const auto result = stream({ .argv = { "sh", "-c", c.script }, .timeout = c.timeout }, received);
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.outcome == Outcome::exited) {
      EXPECT_EQ(result.exit_status, 7);
    }
    EXPECT_EQ(received.bytes, "early\n");
    expect_no_children();
  }
}

TEST(RunProcessStreaming, StartFailuresReachNoSink)
{
  // The second argv holds a NUL inside an argument. A C argument string would end there and pass
  // just "a", so the run has to be refused instead of started with a shortened argument.
  for (const auto& argv : std::vector<std::vector<std::string>>{
         { "zelkor-no-such-program-here" }, { "echo", std::string("a\0b", 3) }, {} }) {
    Received received;
    const auto result = stream({ .argv = argv }, received);
    EXPECT_EQ(result.outcome, Outcome::start_failed);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(received.pieces, 0u);
  }
}

// Ctrl+C's handler kills every child a run waits for, with its group, so the run ends at once.
TEST(RunProcessStreaming, KillListReachesAStreamingChild)
{
  std::string first;
  const auto result = run_process_streaming(
    { .argv = { "sh", "-c", "sleep 30 & echo $!; wait" }, .timeout = std::chrono::seconds(20) },
    [&](std::string_view piece) {
      // The kill is sent from inside the sink on the first piece, when the child is certainly
      // running and its run still in progress. `first` is no longer empty afterwards, so it
      // happens once.
      if (first.empty()) {
        kill_running_children();
      }
      first.append(piece);
      return true;
    });
  // The sink keeps returning true, so the run counts as ended by the signal and not as stopped by
  // the sink.
  EXPECT_EQ(result.outcome, Outcome::signalled);
  EXPECT_EQ(result.term_signal, SIGKILL);
  expect_no_children();
  EXPECT_TRUE(zelkor_test::ends_soon(std::stoi(first)));
}

TEST(RunProcessStreaming, SinkExceptionEndsTheChildThenPassesOn)
{
  // yes never ends by itself and no time-out is set, so the exception can leave no child behind
  // only if the runner ends it first.
  EXPECT_THROW(run_process_streaming({ .argv = { "yes" } },
                                     [](std::string_view) -> bool { throw std::runtime_error("sink"); }),
               std::runtime_error);
  expect_no_children();
}
