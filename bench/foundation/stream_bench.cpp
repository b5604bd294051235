// Reading one large blob from `git cat-file blob` four ways, each in a fresh process so that its
// peak memory is its own:
//   plain      one reused buffer, output discarded: the floor
//   previous   the whole output as the runner collected it before streaming
//   whole      foundation::run_process, the whole output in one string
//   streaming  foundation::run_process_streaming into foundation::LineSplitter, lines counted
//
//   stream_bench compare REPO SPEC ROUNDS     the four, interleaved, ROUNDS times each
//   stream_bench run WAY REPO SPEC            one read: "seconds peak_kib bytes lines"

#include "../support/own_peak.hpp"
#include "foundation/line_splitter.hpp"
#include "foundation/process.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times four ways of pulling one git blob through a pipe and sets each against the plainest one.
// Control starts in compare, which runs this same executable again for each sample; the child goes
// through run_one, does a single read and prints one line of numbers, which run_child parses back
// into a Sample. Two of the ways start git themselves through spawn_git and must reap it, while
// the other two go through the foundation runner. The parent keeps the samples by way and prints
// medians, after checking that the ways read equally many bytes.
extern char** environ;

namespace {

namespace foundation = zelkor_precommit::foundation;
using Clock = std::chrono::steady_clock;

// Each name is passed to a child and must match a branch of run_one. Index 0 has to stay the plain
// read, because compare takes its time and byte count as the baseline.
constexpr const char* k_ways[] = { "plain", "previous", "whole", "streaming" };

std::vector<std::string> git_argv(const std::string& spec)
{
  return { "git", "cat-file", "blob", spec };
}

// git with its standard output on a pipe of the runner's size and its error output dropped.
pid_t spawn_git(const std::string& repo, const std::string& spec, int& read_end)
{
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output survives exec, whereas both original pipe ends are
  // close-on-exec, so git holds no spare copy of either.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, repo.c_str());
  // The pointers in argv point into these strings, so args must stay alive and unchanged until the
  // spawn call returns.
  std::vector<std::string> args = git_argv(spec);
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed whether or not the spawn worked: while it stays open, the
  // read loops would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    throw std::runtime_error("cannot start git");
  }
  // The result is not checked: if the kernel refuses the size, the pipe keeps its old one and the
  // readers still loop to end of file, only with different timing.
  fcntl(fds[0], F_SETPIPE_SZ, 1024 * 1024);
  read_end = fds[0];
  return pid;
}

// Takes a raw waitpid status. Death by a signal counts as failure just as a non-zero exit code
// does.
void expect_success(int status)
{
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("git failed");
  }
}

std::size_t read_plain(const std::string& repo, const std::string& spec)
{
  int fd = -1;
  const pid_t pid = spawn_git(repo, spec, fd);
  const std::size_t size = 256 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(size);
  std::size_t bytes = 0;
  // Zero is end of file and ends the loop. An interrupted read adds nothing and is tried again.
  for (ssize_t n; (n = ::read(fd, buffer.get(), size)) != 0;) {
    if (n < 0 && errno != EINTR) {
      throw std::runtime_error("read");
    }
    bytes += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  expect_success(status);
  return bytes;
}

// The earlier collection, as it was: the string's capacity doubled (each step copying all read so
// far) while its size grew 1 MiB at a time (zero-filled), and the child reaped by polling
// waitpid every 2 ms, as it was with a time-out set.
std::size_t read_previous(const std::string& repo, const std::string& spec)
{
  int fd = -1;
  const pid_t pid = spawn_git(repo, spec, fd);
  std::string text;
  std::size_t used = 0;
  for (;;) {
    pollfd ready{ fd, POLLIN, 0 };
    if (::poll(&ready, 1, -1) < 0) {
      continue;
    }
    constexpr std::size_t k_min_room = 64 * 1024;
    constexpr std::size_t k_step = 1024 * 1024;
    // Worked through: the first pass has no room, so it reserves and sizes 1 MiB. With 1000 KiB
    // used, only 24 KiB is left, under the 64 KiB minimum; 1000 + 1024 KiB exceeds the capacity,
    // so that doubles to 2 MiB and the size becomes 2024 KiB.
    if (text.size() - used < k_min_room) {
      if (text.capacity() < used + k_step) {
        text.reserve(std::max(text.capacity() * 2, used + k_step));
      }
      text.resize(used + k_step);
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n <= 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  // Cuts off the zero-filled tail that was never read into, so that size() is the number of bytes
  // read.
  text.resize(used);
  ::close(fd);
  int status = 0;
  // WNOHANG gives 0 while git is still running, so the reaping can add a sleep to the measured
  // time.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    ::usleep(2000);
  }
  expect_success(status);
  return text.size();
}

// As the telemetry reader calls the runner for a transcript.
foundation::ProcessOptions runner_options(const std::string& repo, const std::string& spec)
{
  return { .argv = git_argv(spec),
           .working_directory = repo,
           .timeout = std::chrono::seconds(10),
           .max_output_bytes = std::size_t{ 256 } << 20 };
}

std::size_t read_whole(const std::string& repo, const std::string& spec)
{
  const auto result = foundation::run_process(runner_options(repo, spec));
  if (!result.succeeded()) {
    throw std::runtime_error("git failed");
  }
  return result.out.size();
}

std::size_t read_streaming(const std::string& repo, const std::string& spec, std::size_t& lines)
{
  // Stripping changes the lines, not the byte count, which is taken from the raw pieces and so
  // stays comparable with the other ways.
  foundation::LineSplitter splitter({ .padding = 64, .strip = true });
  std::size_t bytes = 0;
  lines = 0;
  const auto take_lines = [&] {
    while (splitter.next_line()) {
      ++lines;
    }
  };
  const auto result =
    foundation::run_process_streaming(runner_options(repo, spec), [&](std::string_view piece) {
      bytes += piece.size();
      splitter.feed(piece);
      take_lines();
      return true;
    });
  if (!result.succeeded()) {
    throw std::runtime_error("git failed");
  }
  // The last line may have no line end, so it can come out only after finish; hence the second
  // take_lines.
  splitter.finish();
  take_lines();
  return bytes;
}

// The time covers starting git and reaping it as well as the reading. The peak belongs to the
// whole process, which is why one process does one way only. The line count stays 0 except for
// streaming.
int run_one(const std::string& way, const std::string& repo, const std::string& spec)
{
  std::size_t lines = 0;
  std::size_t bytes = 0;
  const auto start = Clock::now();
  if (way == "plain") {
    bytes = read_plain(repo, spec);
  } else if (way == "previous") {
    bytes = read_previous(repo, spec);
  } else if (way == "whole") {
    bytes = read_whole(repo, spec);
  } else if (way == "streaming") {
    bytes = read_streaming(repo, spec, lines);
  } else {
    throw std::runtime_error("no such way: " + way);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The field order must match the extraction in run_child.
  fmt::print("{:.6f} {} {} {}\n", seconds, zelkor_bench::peak_kib(), bytes, lines);
  return 0;
}

struct Sample
{
  double seconds;
  long peak_kib;
  std::size_t bytes;
  std::size_t lines;
};

Sample run_child(const std::string& self,
                 const std::string& way,
                 const std::string& repo,
                 const std::string& spec)
{
  const auto result = foundation::run_process({ .argv = { self, "run", way, repo, spec } });
  if (!result.succeeded()) {
    throw std::runtime_error(way + " failed: " + result.err);
  }
  std::istringstream fields(result.out);
  Sample sample{};
  fields >> sample.seconds >> sample.peak_kib >> sample.bytes >> sample.lines;
  return sample;
}

// Sorts its own copy and takes the upper middle for an even count: of 1, 2, 3, 4 it gives 3. The
// list must not be empty.
template<typename T>
T median(std::vector<T> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string load_average()
{
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int compare(const std::string& repo, const std::string& spec, int rounds)
{
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    throw std::runtime_error("cannot find this program");
  }
  // readlink does not terminate the path; the size passed to it kept one byte free for this.
  self[length] = '\0';
  fmt::print("machine: {} cores, load {} before\n", ::sysconf(_SC_NPROCESSORS_ONLN), load_average());
  std::vector<std::vector<Sample>> samples(std::size(k_ways));
  // Starting at -1 gives one extra round: with 3 rounds, 16 children run and 12 samples are kept.
  // Running the ways in turn within a round spreads a drift in machine load over all four.
  for (int round = -1; round < rounds; ++round) {
    for (std::size_t way = 0; way < std::size(k_ways); ++way) {
      const Sample sample = run_child(self, k_ways[way], repo, spec);
      if (round >= 0) { // the first round only warms the page cache
        samples[way].push_back(sample);
      }
    }
  }
  const double floor = median([&] {
    std::vector<double> s;
    for (const auto& sample : samples[0]) {
      s.push_back(sample.seconds);
    }
    return s;
  }());
  fmt::print("{} bytes; median of {} interleaved rounds; peak memory of the reading process\n",
             samples[0][0].bytes,
             rounds);
  for (std::size_t way = 0; way < std::size(k_ways); ++way) {
    std::vector<double> seconds;
    std::vector<long> peaks;
    for (const auto& sample : samples[way]) {
      // Times are comparable only for equal work, so a differing byte count stops the report.
      if (sample.bytes != samples[0][0].bytes) {
        throw std::runtime_error(std::string(k_ways[way]) + " read a different number of bytes");
      }
      seconds.push_back(sample.seconds);
      peaks.push_back(sample.peak_kib);
    }
    const double s = median(seconds);
    fmt::print("  {:<10} {:7.1f} ms  {:5.2f} x plain  peak {:7.1f} MB{}\n",
               k_ways[way],
               s * 1e3,
               s / floor,
               static_cast<double>(median(peaks)) * 1024 / 1e6,
               samples[way][0].lines > 0 ? fmt::format("  ({} lines)", samples[way][0].lines) : "");
  }
  fmt::print("load {} after\n", load_average());
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // Both forms have four arguments, so the first word decides. A round count that is not a
    // number throws in stoi and exits with 1; a wrong form exits with 2.
    if (args.size() == 4 && args[0] == "compare") {
      return compare(args[1], args[2], std::stoi(args[3]));
    }
    if (args.size() == 4 && args[0] == "run") {
      return run_one(args[1], args[2], args[3]);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "stream_bench: {}\n", e.what());
    return 1;
  }
  fmt::print(stderr, "usage: stream_bench compare REPO SPEC ROUNDS | run WAY REPO SPEC\n");
  return 2;
}
