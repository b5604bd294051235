// Measures `zelkor telemetry --json` on a large checkpoint against the floor of the git commands
// it has to run, and the in-process scan of the transcript lines.
//
//   entire_bench compare ZELKOR REPO FLOOR_FILE RUNS   wall-time ratio and peak memory
//   entire_bench scan REPO COMMIT RUNS                 _parse_transcript throughput

#include "agents/entire/entire_adapter.hpp"
#include "cli/commands.hpp"
#include "host/json.hpp"
#include "util/process.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using zelkor_precommit::agents::entire::EntireAdapter;
using zelkor_precommit::util::run_process;

double seconds_since(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Command
{
  std::vector<std::string> argv;
  std::optional<std::string> stdin_data;
};

// One JSON object per line: {"argv": [...], "stdin": "..."}, "stdin" only where git reads it.
std::vector<Command> read_floor(const std::string& path)
{
  std::vector<Command> commands;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto command = zelkor_precommit::Json::parse(line);
    commands.push_back(
      { command.at("argv").get<std::vector<std::string>>(),
        command.contains("stdin") ? std::optional<std::string>(command.at("stdin")) : std::nullopt });
  }
  return commands;
}

// The floor: the same git commands back to back, each one's output read whole through a pipe.
double run_floor(const std::vector<Command>& commands, const std::string& repo, std::size_t& bytes)
{
  const auto start = Clock::now();
  bytes = 0;
  for (const auto& command : commands) {
    const auto result = run_process({ .argv = command.argv,
                                      .working_directory = repo,
                                      .timeout = std::chrono::seconds(60),
                                      .stdin_data = command.stdin_data });
    if (!result.succeeded()) {
      throw std::runtime_error("floor command failed: " + command.argv[1]);
    }
    bytes += result.out.size();
  }
  return seconds_since(start);
}

// zelkor telemetry --json, standard output to /dev/null; returns the wall time and the peak
// resident memory (KiB) of zelkor and its git children as wait4 reports it.
double run_zelkor(const std::string& zelkor, const std::string& repo, long& max_rss_kib)
{
  std::vector<std::string> args = { zelkor, "telemetry", "--json", "--repo", repo };
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start zelkor");
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("zelkor telemetry failed");
  }
  max_rss_kib = usage.ru_maxrss;
  return elapsed;
}

int compare(const std::string& zelkor, const std::string& repo, const std::string& floor_file, int runs)
{
  const auto commands = read_floor(floor_file);
  std::size_t bytes = 0;
  long rss = 0;
  run_floor(commands, repo, bytes); // warm the page cache
  run_zelkor(zelkor, repo, rss);
  std::vector<double> floor_times, zelkor_times;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    floor_times.push_back(run_floor(commands, repo, bytes));
    zelkor_times.push_back(run_zelkor(zelkor, repo, rss));
    peak = std::max(peak, rss);
  }
  const double f = median(floor_times), z = median(zelkor_times);
  fmt::print("git commands per run: {}, bytes read from git: {:.1f} MB\n", commands.size(), bytes / 1e6);
  fmt::print("floor (git commands, outputs read whole): median {:.3f} s over {} runs\n", f, runs);
  fmt::print("zelkor telemetry --json:                  median {:.3f} s\n", z);
  fmt::print("wall-time ratio: {:.2f} (target <= 1.25)\n", z / f);
  fmt::print("peak RSS of zelkor and its git children: {:.1f} MB\n", static_cast<double>(peak) * 1024 / 1e6);
  return 0;
}

int scan(const std::string& repo, const std::string& commit, int runs)
{
  const EntireAdapter adapter;
  const auto id = adapter._get_checkpoint_id(commit, repo);
  if (!id) {
    fmt::print(stderr, "no checkpoint\n");
    return 1;
  }
  const auto lines = adapter._read_transcript_lines(*id, repo);
  if (!lines) {
    fmt::print(stderr, "no transcript\n");
    return 1;
  }
  std::size_t bytes = 0;
  for (const auto line : lines->lines()) {
    bytes += line.size() + 1;
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  fmt::print("transcript: {} lines, {:.1f} MB; RSS after loading them: {:.1f} MB\n",
             lines->size(),
             bytes / 1e6,
             static_cast<double>(self.ru_maxrss) * 1024 / 1e6);
  std::vector<double> times;
  std::size_t calls = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const auto summary = EntireAdapter::_parse_transcript(*lines);
    times.push_back(seconds_since(start));
    calls = 0;
    if (summary.tool_breakdown) {
      for (const auto& item : summary.tool_breakdown->items()) {
        calls += item.value().get<std::size_t>();
      }
    }
  }
  const double best = *std::min_element(times.begin(), times.end());
  fmt::print("_parse_transcript: {} tool calls; best {:.3f} s, median {:.3f} s of {} runs: {:.2f} GB/s "
             "(target >= 1)\n",
             calls,
             best,
             median(times),
             runs,
             bytes / best / 1e9);
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  // As zelkor does at start-up: the subcommand allowlist comes from the real command tree.
  zelkor_precommit::cli::install_command_tree();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "compare") {
    return compare(args[1], args[2], args[3], std::stoi(args[4]));
  }
  if (args.size() == 4 && args[0] == "scan") {
    return scan(args[1], args[2], std::stoi(args[3]));
  }
  fmt::print(stderr, "usage: entire_bench compare ZELKOR REPO FLOOR_FILE RUNS | scan REPO COMMIT RUNS\n");
  return 2;
}
