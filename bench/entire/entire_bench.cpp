// Measures `zelkor telemetry --json` on a large checkpoint against the floor of the git commands
// it has to run, and the in-process scan of the transcript lines.
//
//   entire_bench compare ZELKOR REPO FLOOR_FILE RUNS   wall time of the floor, of zelkor, and of
//                                                      the reader run plainly (one session after
//                                                      the other, the git commands exactly as the
//                                                      floor runs them) and as zelkor runs it
//                                                      (sessions at the same time, git streaming
//                                                      large blobs), all interleaved; the reader's
//                                                      own peak memory; identical records
//   entire_bench telemetry REPO plain|default          one read of HEAD's telemetry in this
//                                                      process: the record, then its peak memory
//   entire_bench scan REPO COMMIT RUNS                 throughput of the scan of the checkpoint's
//                                                      sessions, each by its agent's format

#include "../support/own_peak.hpp"
#include "agents/entire/assemble/commit_telemetry.hpp"
#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/find/checkpoint_ids.hpp"
#include "agents/entire/read/checkpoint_metadata.hpp"
#include "agents/entire/scan/checkpoint_transcripts.hpp"
#include "cli/commands.hpp"
#include "foundation/process.hpp"
#include "host/json.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using zelkor_precommit::foundation::run_process;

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
// `longest` is the longest line of any output.
double run_floor(const std::vector<Command>& commands,
                 const std::string& repo,
                 std::size_t& bytes,
                 std::size_t& longest)
{
  const auto start = Clock::now();
  bytes = 0;
  std::vector<std::string> outputs;
  for (const auto& command : commands) {
    auto result = run_process({ .argv = command.argv,
                                .working_directory = repo,
                                .timeout = std::chrono::seconds(60),
                                .stdin_data = command.stdin_data });
    if (!result.succeeded()) {
      throw std::runtime_error("floor command failed: " + command.argv[1]);
    }
    bytes += result.out.size();
    outputs.push_back(std::move(result.out));
  }
  const double elapsed = seconds_since(start);
  longest = 0;
  for (const auto& out : outputs) {
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = std::min(out.find('\n', at), out.size());
      longest = std::max(longest, end - at);
      at = end + 1;
    }
  }
  return elapsed;
}

// One run of `argv` with its standard output captured: wall time, and the output.
double run_captured(const std::vector<std::string>& argv, std::string& out)
{
  const auto start = Clock::now();
  auto result = run_process({ .argv = argv, .timeout = std::chrono::seconds(120) });
  const double elapsed = seconds_since(start);
  if (!result.succeeded()) {
    throw std::runtime_error(argv[1] + " failed: " + result.err);
  }
  out = std::move(result.out);
  return elapsed;
}

std::string self_path()
{
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    throw std::runtime_error("cannot find this program");
  }
  return std::string(self, static_cast<std::size_t>(length));
}

std::string load_average()
{
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A run of `entire_bench telemetry`: its record and its own peak memory (kB).
struct InProcess
{
  double seconds = 0;
  std::string record;
  long peak_kib = 0;
};

InProcess run_in_process(const std::string& repo, const std::string& mode)
{
  InProcess run;
  std::string out;
  run.seconds = run_captured({ self_path(), "telemetry", repo, mode }, out);
  std::istringstream lines(out);
  std::string peak;
  std::getline(lines, run.record);
  lines >> peak >> run.peak_kib;
  return run;
}

int compare(const std::string& zelkor, const std::string& repo, const std::string& floor_file, int runs)
{
  const auto commands = read_floor(floor_file);
  std::size_t bytes = 0;
  std::size_t longest = 0;
  std::string record;
  fmt::print("machine: {} cores, load {} before\n", ::sysconf(_SC_NPROCESSORS_ONLN), load_average());
  // The first round only warms the page cache.
  std::vector<double> floor, executable, plain, fast;
  long plain_peak = 0;
  long fast_peak = 0;
  for (int round = -1; round < runs; ++round) {
    const double f = run_floor(commands, repo, bytes, longest);
    const double z = run_captured({ zelkor, "telemetry", "--json", "--repo", repo }, record);
    const InProcess p = run_in_process(repo, "plain");
    const InProcess d = run_in_process(repo, "default");
    if (p.record + "\n" != record || d.record + "\n" != record) {
      throw std::runtime_error("the records differ");
    }
    if (round >= 0) {
      floor.push_back(f);
      executable.push_back(z);
      plain.push_back(p.seconds);
      fast.push_back(d.seconds);
      plain_peak = std::max(plain_peak, p.peak_kib);
      fast_peak = std::max(fast_peak, d.peak_kib);
    }
  }
  const double f = median(floor);
  const auto mb = [](long kib) { return static_cast<double>(kib) * 1024 / 1e6; };
  const auto sessions = std::count_if(commands.begin(), commands.end(), [](const Command& command) {
    return command.argv.back().ends_with("/full.jsonl");
  });
  // Sessions read at once must beat the floor, which reads them one after the other.
  const char* const target = sessions > 1 ? "(target <= 0.50, sessions at once)" : "(target <= 1.10)";
  fmt::print("git commands per run: {}, bytes read from git: {:.1f} MB, longest line {:.1f} kB\n",
             commands.size(),
             static_cast<double>(bytes) / 1e6,
             static_cast<double>(longest) / 1e3);
  fmt::print("median of {} interleaved rounds; peak memory of the reading process itself, not git's\n", runs);
  fmt::print("  floor (the git commands back to back, outputs read whole)  {:.3f} s\n", f);
  fmt::print("  reader, plain: one session at a time, those git commands   {:.3f} s  {:.2f} x floor "
             "(target <= 1.10)  peak {:.1f} MB (target <= 32 MB + longest line)\n",
             median(plain),
             median(plain) / f,
             mb(plain_peak));
  fmt::print("  reader as zelkor runs it: sessions at once, blobs streamed  {:.3f} s  {:.2f} x floor {}  "
             "peak {:.1f} MB\n",
             median(fast),
             median(fast) / f,
             target,
             mb(fast_peak));
  fmt::print("  zelkor telemetry --json                                      {:.3f} s  {:.2f} x floor {}\n",
             median(executable),
             median(executable) / f,
             target);
  fmt::print("load {} after\n", load_average());
  return 0;
}

int telemetry(const std::string& repo, const std::string& mode)
{
  namespace detail = zelkor_precommit::agents::entire::detail;
  detail::ReadOptions options;
  if (mode == "plain") {
    options = { .parallel_reads = 1, .stream_large_blobs = false };
  } else if (mode != "default") {
    throw std::runtime_error("no such mode: " + mode);
  }
  detail::ReadContext context(repo, nullptr, options);
  const auto record = detail::read_commit_telemetry(context, "HEAD");
  if (!record) {
    throw std::runtime_error("no telemetry");
  }
  fmt::print("{}\npeak_kib {}\n",
             zelkor_precommit::agents::base::to_json(*record).dump(
               -1, ' ', false, zelkor_precommit::Json::error_handler_t::replace),
             zelkor_bench::peak_kib());
  return 0;
}

const char* format_name(zelkor_precommit::agents::entire::detail::TranscriptFormat format)
{
  using zelkor_precommit::agents::entire::detail::TranscriptFormat;
  switch (format) {
    case TranscriptFormat::claude:
      return "claude";
    case TranscriptFormat::compact:
      return "compact";
    case TranscriptFormat::codex:
      return "codex";
    case TranscriptFormat::pi:
      return "pi";
  }
  return "?";
}

int scan(const std::string& repo, const std::string& commit, int runs)
{
  namespace detail = zelkor_precommit::agents::entire::detail;
  detail::ReadContext context(repo);
  const auto named = detail::read_commit_checkpoints(context, commit);
  auto checkpoint = detail::find_checkpoint(context, named.ids);
  detail::read_session_metadata(context, checkpoint);
  std::vector<detail::SessionLines> sessions;
  detail::read_session_lines(
    context, checkpoint, [&](detail::SessionLines&& session) { sessions.push_back(std::move(session)); });
  if (sessions.empty()) {
    fmt::print(stderr, "no transcript\n");
    return 1;
  }
  std::size_t bytes = 0;
  std::size_t lines = 0;
  std::string formats;
  for (const auto& session : sessions) {
    for (const auto line : session.lines.lines()) {
      bytes += line.size() + 1;
    }
    lines += session.lines.size();
    formats += (formats.empty() ? "" : ", ") + std::string(format_name(session.format));
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  fmt::print("transcripts: {} sessions ({}), {} lines, {:.1f} MB; RSS after loading them: {:.1f} MB\n",
             sessions.size(),
             formats,
             lines,
             bytes / 1e6,
             static_cast<double>(self.ru_maxrss) * 1024 / 1e6);
  std::vector<double> times;
  std::size_t calls = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    detail::ToolCalls all;
    for (const auto& session : sessions) {
      all.append(detail::scan_session(session));
    }
    const auto summary = all.summary();
    times.push_back(seconds_since(start));
    calls = 0;
    if (summary.tool_breakdown) {
      for (const auto& item : summary.tool_breakdown->items()) {
        calls += item.value().get<std::size_t>();
      }
    }
  }
  const double best = *std::min_element(times.begin(), times.end());
  fmt::print("scan: {} tool calls; best {:.3f} s, median {:.3f} s of {} runs: {:.2f} GB/s (target >= 1)\n",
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
  try {
    if (args.size() == 5 && args[0] == "compare") {
      return compare(args[1], args[2], args[3], std::stoi(args[4]));
    }
    if (args.size() == 3 && args[0] == "telemetry") {
      return telemetry(args[1], args[2]);
    }
    if (args.size() == 4 && args[0] == "scan") {
      return scan(args[1], args[2], std::stoi(args[3]));
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "entire_bench: {}\n", e.what());
    return 1;
  }
  fmt::print(stderr,
             "usage: entire_bench compare ZELKOR REPO FLOOR_FILE RUNS | telemetry REPO plain|default | scan "
             "REPO COMMIT RUNS\n");
  return 2;
}
