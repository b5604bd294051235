#include "cli/commands.hpp"
#include "host/json.hpp"
#include "host/json_reader.hpp"
#include "host/terminal.hpp"
#include "util/file.hpp"
#include "utils/snapshot_delta/snapshot_delta.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace zelkor_precommit::cli {

namespace {

// Deeper documents are refused before parsing: the diff and the JSON writer recurse once per
// level, and no real snapshot comes near this depth.
constexpr std::size_t MAX_SNAPSHOT_DEPTH = 512;

struct Snapshot
{
  std::string name; // the path as given, or "on standard input"
  std::string text;
};

Snapshot read_snapshot(const std::string& path)
{
  Snapshot snapshot;
  snapshot.name = path == "-" ? "on standard input" : path;
  try {
    if (path == "-") {
      snapshot.text = util::read_all(STDIN_FILENO);
    } else {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        throw std::system_error(errno, std::generic_category());
      }
      try {
        snapshot.text = util::read_all(fd);
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::close(fd);
    }
  } catch (const std::system_error& e) {
    throw std::runtime_error("cannot read state snapshot " + snapshot.name + ": " +
                             std::strerror(e.code().value()));
  }
  return snapshot;
}

Json parse_snapshot(const Snapshot& snapshot)
{
  try {
    return read_json_document(snapshot.text, MAX_SNAPSHOT_DEPTH);
  } catch (const JsonReadError& e) {
    throw std::runtime_error("state snapshot " + snapshot.name + " is " + e.what());
  }
}

void write_stdout(const std::string& text)
{
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    throw std::runtime_error(std::string("cannot write the delta to standard output: ") +
                             std::strerror(errno));
  }
}

void run_state_diff(const std::string& old_path, const std::string& new_path, bool exit_code)
{
  if (old_path == "-" && new_path == "-") {
    throw std::runtime_error("only one of OLD and NEW can be read from standard input (-)");
  }
  const Json old_state = parse_snapshot(read_snapshot(old_path));
  const Json new_state = parse_snapshot(read_snapshot(new_path));
  const Json delta = utils::snapshot_delta::compute_snapshot_delta(old_state, new_state);
  write_stdout(delta.dump(2) + "\n");
  if (exit_code && !delta.empty()) {
    terminal::exit_command(1);
  }
}

} // namespace

void add_state_group(CLI::App& root)
{
  CLI::App* state = root.add_subcommand("state", "Work with project state snapshots.");
  state->require_subcommand(1);
  CLI::App* diff = state->add_subcommand(
    "diff",
    "Show the delta between two state snapshots: added, removed and modified records, changed metadata.");
  auto old_path = std::make_shared<std::string>();
  auto new_path = std::make_shared<std::string>();
  diff->add_option("OLD", *old_path, "The earlier snapshot (a JSON file, - for standard input).")->required();
  diff->add_option("NEW", *new_path, "The later snapshot (a JSON file, - for standard input).")->required();
  auto exit_code = std::make_shared<bool>(false);
  diff->add_flag(
    "--exit-code", *exit_code, "Exit with status 1 when the delta is not empty, as git diff does.");
  diff->callback([old_path, new_path, exit_code] { run_state_diff(*old_path, *new_path, *exit_code); });
}

} // namespace zelkor_precommit::cli
