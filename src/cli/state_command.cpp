/*
 * Implements `state diff`, which reads two JSON snapshots, computes the delta between them and
 * prints it as indented JSON. Each snapshot goes from a file or standard input into one shared
 * text buffer, and from there into a parsed value that is either a JsonDocument or a Json. The
 * first must be fully parsed before the second is read, since the second read overwrites the
 * buffer. Failures to read, parse or write are raised as runtime errors whose text says what could
 * not be done.
 */
#include "cli/commands.hpp"
#include "foundation/file.hpp"
#include "host/json.hpp"
#include "host/json_document.hpp"
#include "host/json_reader.hpp"
#include "host/terminal.hpp"
#include "utils/snapshot_delta/document_delta.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <variant>

namespace zelkor_precommit::cli {

namespace {

// Deeper documents are refused before parsing: the diff and the JSON writer recurse once per
// level, and no real snapshot comes near this depth.
constexpr std::size_t MAX_SNAPSHOT_DEPTH = 512;

// One object serves both snapshots in turn, so name and text describe the latest one read.
struct Snapshot
{
  // Worded to follow "state snapshot" in the error messages, as in "cannot read state snapshot on
  // standard input: ...".
  std::string name; // the path as given, or "on standard input"
  std::string text;
};

// Reads into `snapshot`, whose buffer the next snapshot reuses.
const Snapshot& read_snapshot(const std::string& path, Snapshot& snapshot)
{
  snapshot.name = path == "-" ? "on standard input" : path;
  try {
    if (path == "-") {
      // The padding is requested here, at reading time, because parse_snapshot hands this same
      // buffer to the in-place reader.
      foundation::read_all_into(STDIN_FILENO, snapshot.text, JSON_TEXT_PADDING);
    } else {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        // errno is taken at once, before another call can change it; the handler below turns it
        // into the message.
        throw std::system_error(errno, std::generic_category());
      }
      try {
        foundation::read_all_into(fd, snapshot.text, JSON_TEXT_PADDING);
      } catch (...) {
        ::close(fd);
        // The descriptor is a plain int that nothing else closes, so the failure path closes it
        // before passing the error on.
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

// Read in place when that gives exactly the value the Json reader gives, else by that reader,
// which also words every error.
using ParsedSnapshot = std::variant<JsonDocument, Json>;

// The result outlives the text it was parsed from: the buffer is refilled for the next snapshot
// while the first result is still needed. It must therefore not depend on snapshot.text staying
// unchanged.
ParsedSnapshot parse_snapshot(const Snapshot& snapshot, JsonDocument::Reader& reader)
{
  if (std::optional<JsonDocument> document = reader.read(snapshot.text)) {
    return std::move(*document);
  }
  try {
    return read_json_document(snapshot.text, MAX_SNAPSHOT_DEPTH);
  } catch (const JsonReadError& e) {
    // The reader's message has to continue the phrase "state snapshot NAME is ...".
    throw std::runtime_error("state snapshot " + snapshot.name + " is " + e.what());
  }
}

// Two JsonDocuments are compared directly, without building Json trees. If either side is a Json,
// the other is converted, so that both arguments have the same type.
Json delta_of(const ParsedSnapshot& old_state, const ParsedSnapshot& new_state)
{
  const auto* old_document = std::get_if<JsonDocument>(&old_state);
  const auto* new_document = std::get_if<JsonDocument>(&new_state);
  if (old_document != nullptr && new_document != nullptr) {
    return utils::snapshot_delta::compute_snapshot_delta(*old_document, *new_document);
  }
  // A null Json here is only a placeholder for a side that already holds a Json. The conditions
  // below then select the value inside the variant, so std::get is not asked for a type that is
  // absent.
  const Json old_json = old_document != nullptr ? to_json(old_document->root()) : Json();
  const Json new_json = new_document != nullptr ? to_json(new_document->root()) : Json();
  return utils::snapshot_delta::compute_snapshot_delta(
    old_document != nullptr ? old_json : std::get<Json>(old_state),
    new_document != nullptr ? new_json : std::get<Json>(new_state));
}

void write_stdout(const std::string& text)
{
  // fwrite may only fill the stdio buffer, so an error such as a full disk can first appear at the
  // flush. Without checking both, a truncated delta could end in a success status.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    throw std::runtime_error(std::string("cannot write the delta to standard output: ") +
                             std::strerror(errno));
  }
}

void run_state_diff(const std::string& old_path, const std::string& new_path, bool exit_code)
{
  // Standard input can be consumed only once; the second read would find it already at its end.
  if (old_path == "-" && new_path == "-") {
    throw std::runtime_error("only one of OLD and NEW can be read from standard input (-)");
  }
  Snapshot snapshot;
  // Uses the same depth limit as the fallback reader, and serves both snapshots.
  JsonDocument::Reader reader(MAX_SNAPSHOT_DEPTH);
  const ParsedSnapshot old_state = parse_snapshot(read_snapshot(old_path, snapshot), reader);
  // Reuses the buffer of the old snapshot, which is why the statement above parses it instead of
  // keeping its text for later.
  const ParsedSnapshot new_state = parse_snapshot(read_snapshot(new_path, snapshot), reader);
  const Json delta = delta_of(old_state, new_state);
  std::string text = delta.dump(2);
  text += '\n';
  write_stdout(text);
  // Tested after the write, so the delta is printed in full even when the command reports a
  // difference through its status.
  if (exit_code && !delta.empty()) {
    terminal::exit_command(1);
  }
}

} // namespace

void add_state_group(CLI::App& root)
{
  CLI::App* state = root.add_subcommand("state", "Work with project state snapshots.");
  // `state` does nothing by itself, so parsing fails unless a subcommand such as `diff` follows.
  state->require_subcommand(1);
  CLI::App* diff = state->add_subcommand(
    "diff",
    "Show the delta between two state snapshots: added, removed and modified records, changed metadata.");
  // The three shared values are filled by the parser and read by the callback after this function
  // has returned; the lambda's copies of the pointers keep them alive.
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
