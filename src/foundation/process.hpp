#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelkor_precommit::foundation {

struct ProcessOptions
{
  // Program and arguments; the program is found on PATH. No shell is involved.
  std::vector<std::string> argv;
  // Empty: the caller's working directory.
  std::filesystem::path working_directory;
  // Zero: no time-out.
  std::chrono::milliseconds timeout{ 0 };
  // Absent: the child inherits standard input. Present: written to a pipe, then closed.
  std::optional<std::string> stdin_data;
  // Changes to the inherited environment: a value sets the variable, absent removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Zero: no limit. A child that writes more than this to either stream is killed (with its
  // process group) and reaped, so that one that writes without end cannot exhaust memory. No
  // byte past the limit is kept or handed on.
  std::size_t max_output_bytes = 0;
};

struct ProcessResult
{
  enum class Outcome
  {
    exited,          // exit_status holds the status
    signalled,       // the child died of term_signal
    timed_out,       // killed (with its process group) and reaped after the time-out
    too_much_output, // killed (with its process group) and reaped past max_output_bytes
    stopped_by_sink, // the output sink ended the read; killed (with its process group) and reaped
    start_failed,    // error says why; nothing ran
  };

  Outcome outcome = Outcome::start_failed;
  int exit_status = -1;
  int term_signal = 0;
  // What the child wrote, each allocated for its size alone (a short answer holds a short
  // allocation, however many are kept). `out` stays empty when a sink took standard output.
  std::string out;
  std::string err;
  std::string error;

  bool succeeded() const { return outcome == Outcome::exited && exit_status == 0; }
};

// Runs a child process to its end, reading its standard output and error concurrently so that
// neither pipe can fill up and stall it. The child leads a process group of its own, so a
// time-out kills whatever it started too. Never throws for the child's failures: every one of
// them is a value of the result.
ProcessResult run_process(const ProcessOptions& options);

// Takes standard output as it arrives: each call one piece, in order, valid only during the call
// (the runner reuses its buffer). Returning false ends the read.
using OutputSink = std::function<bool(std::string_view piece)>;

// run_process with standard output handed to `sink` as the child writes it rather than kept:
// memory stays that of one buffer, whatever the child writes. Standard error is still read
// alongside (into `err`, under the same limit), so the child never stalls on it. When the sink
// returns false the child is killed (with its process group) and reaped: `stopped_by_sink`. The
// time-out, the output limit (the sink sees at most max_output_bytes) and kill_running_children
// act as for run_process. An exception from the sink ends the child the same way and is then
// passed on.
ProcessResult run_process_streaming(const ProcessOptions& options, const OutputSink& sink);

// A child that answers requests turn by turn over its standard input and output (a server such as
// `git cat-file --batch-command`): started once and asked many times, so that many small answers
// do not cost a process each. It leads a process group of its own and is listed for
// kill_running_children while it runs; standard error is read alongside and dropped, so that the
// child never stalls on it.
class ChildSession
{
public:
  enum class Result
  {
    done,      // the sink took the whole answer
    ended,     // the child closed its standard output (or exited) first
    timed_out, // the time-out passed first
    failed,    // the session does not run (it never started, or ended before), or I/O failed
  };

  // Starts options.argv as run_process would (stdin_data, timeout and max_output_bytes do not
  // apply: each exchange has its own time-out). error() says why when it did not start.
  explicit ChildSession(const ProcessOptions& options);
  // Ends the child (its group killed) and reaps it.
  ~ChildSession();
  ChildSession(const ChildSession&) = delete;
  ChildSession& operator=(const ChildSession&) = delete;

  bool running() const noexcept { return m_child != nullptr; }
  const std::string& error() const noexcept { return m_error; }

  // Writes `request` to the child's standard input, then hands what it writes on standard output
  // to `sink` until the sink returns false at the end of the answer: done. The child is to write
  // nothing but that answer, so the sink sees no byte past it. Anything but done ends the child
  // (killed with its group and reaped); the session then no longer runs. `timeout` bounds the
  // whole exchange. An exception from the sink ends the child the same way and is passed on.
  Result exchange(std::string_view request, std::chrono::milliseconds timeout, const OutputSink& sink);

private:
  struct Child;
  std::unique_ptr<Child> m_child;
  std::string m_error;
};

// Kills the process group of every child that either form of run_process is waiting for right
// now, and of every running ChildSession. Safe to call from a signal handler, so that the process can end on
// Ctrl+C without leaving a child running (children lead groups of their own and do not get the terminal's
// signals).
void kill_running_children() noexcept;

// kill_running_children, then _exit(status) (not 0), from a signal handler: a child being
// started on another thread at that moment, which the kill could miss, is waited for: the end
// then returns, and the start that lists the last such child ends the process the same way.
void end_process(int status) noexcept;

} // namespace zelkor_precommit::foundation
