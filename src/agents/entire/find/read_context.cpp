#include "agents/entire/find/read_context.hpp"

#include <algorithm>
#include <iterator>

namespace zelkor_precommit::agents::entire {

using foundation::ProcessResult;

std::string CheckpointRoot::at(std::string_view name) const
{
  if (folder.empty()) {
    return std::string(name);
  }
  std::string path = folder;
  path += '/';
  path += name;
  return path;
}

namespace detail {

namespace {

bool is_hex_digit(char c) noexcept
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string rev_path(std::string_view rev, std::string_view path)
{
  std::string spec(rev);
  spec += ':';
  spec += path;
  return spec;
}

} // namespace

bool fits_one_line(std::string_view text) noexcept
{
  return std::none_of(
    text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

bool is_plain_branch_path(std::string_view path) noexcept
{
  // git tries the whole of "REV:PATH" as a revision expression before it reads PATH in REV:
  // `git show` takes "a..b" for a range and "^!", "^@", "~N", "@{...}" for operators, and a name
  // ending in "-g<hex>" for describe output, an abbreviated commit that it then prints with its
  // diff. Plain characters without those forms leave only the file.
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-' || c == '/';
    if (!plain) {
      return false;
    }
    const char next = i + 1 < path.size() ? path[i + 1] : '\0';
    if (c == '.' && next == '.') {
      return false;
    }
    if (c == '-' && next == 'g' && i + 2 < path.size() && is_hex_digit(path[i + 2])) {
      return false;
    }
  }
  return true;
}

ReadContext::ReadContext(std::filesystem::path repo_root, ReadReport* report, ReadOptions options)
  : m_repo_root(std::move(repo_root))
  , m_report(report)
  , m_options(options)
  , m_state(std::make_shared<State>())
  , m_list_reads(report != nullptr && report->list_reads)
{
  if (m_options.batch) {
    m_batch = std::make_shared<BlobBatch>(
      m_repo_root, m_options.stream_large_blobs ? std::string(STREAMED_BLOB_THRESHOLD) : std::string());
  }
}

ReadContext ReadContext::worker() const
{
  ReadContext worker = reader();
  worker.m_batch = m_batch;
  return worker;
}

ReadContext ReadContext::reader() const
{
  ReadContext reader(m_repo_root, nullptr, m_options);
  reader.m_state = m_state;
  reader.m_list_reads = m_list_reads;
  return reader;
}

ReadContext ReadContext::companion(ReadOptions options) const
{
  ReadContext companion(m_repo_root, nullptr, options);
  companion.m_state = m_state;
  return companion;
}

bool ReadContext::tally_version(std::string_view version)
{
  if (!m_options.tally_warnings) {
    return false;
  }
  const std::lock_guard lock(m_state->tally_mutex);
  auto& versions = m_state->versions;
  const auto it =
    std::find_if(versions.begin(), versions.end(), [&](const auto& seen) { return seen.first == version; });
  if (it == versions.end()) {
    versions.emplace_back(std::string(version), 1);
  } else {
    ++it->second;
  }
  return true;
}

std::vector<std::pair<std::string, std::size_t>> ReadContext::tallied_versions() const
{
  const std::lock_guard lock(m_state->tally_mutex);
  return m_state->versions;
}

namespace {

// "git" and `args`: built anew rather than inserted at the front, which GCC's flow analysis
// mistakes for a possible null dereference in Release builds.
std::vector<std::string> git_argv(std::vector<std::string>&& args)
{
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back("git");
  std::move(args.begin(), args.end(), std::back_inserter(argv));
  return argv;
}

} // namespace

std::optional<ProcessResult> ReadContext::refuse(const std::vector<std::string>& args)
{
  if (m_state->timed_out) {
    ++m_timeouts_met;
    ProcessResult skipped;
    skipped.outcome = ProcessResult::Outcome::timed_out;
    return skipped;
  }
  // An argument with a NUL (from a caller's revision) cannot reach git; that says nothing about
  // whether git can be started.
  if (std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return arg.find('\0') != std::string::npos;
      })) {
    return ProcessResult{};
  }
  return std::nullopt;
}

ProcessResult ReadContext::finish(ProcessResult result)
{
  if (result.outcome == ProcessResult::Outcome::timed_out) {
    m_state->timed_out = true;
    ++m_timeouts_met;
  } else if (result.outcome == ProcessResult::Outcome::start_failed) {
    m_state->start_failed = true;
  }
  return result;
}

ProcessResult ReadContext::git(std::vector<std::string> args,
                               std::chrono::milliseconds timeout,
                               std::optional<std::string> input)
{
  if (auto refused = refuse(args)) {
    return std::move(*refused);
  }
  return finish(foundation::run_process({ .argv = git_argv(std::move(args)),
                                          .working_directory = m_repo_root,
                                          .timeout = timeout,
                                          .stdin_data = std::move(input),
                                          .max_output_bytes = GIT_MAX_OUTPUT_BYTES }));
}

ProcessResult ReadContext::git_streaming(std::vector<std::string> args,
                                         std::chrono::milliseconds timeout,
                                         const foundation::OutputSink& sink,
                                         std::size_t max_output_bytes)
{
  if (auto refused = refuse(args)) {
    return std::move(*refused);
  }
  return finish(foundation::run_process_streaming({ .argv = git_argv(std::move(args)),
                                                    .working_directory = m_repo_root,
                                                    .timeout = timeout,
                                                    .max_output_bytes = max_output_bytes },
                                                  sink));
}

namespace {

// The command that prints the file `spec` names ("REV:PATH", its path `path`).
std::vector<std::string> show_args(const std::string& spec, std::string_view path)
{
  if (is_plain_branch_path(path)) {
    return { "show", spec };
  }
  return { "cat-file", "blob", spec };
}

} // namespace

void ReadContext::note_read(const std::string& spec, bool read, std::size_t bytes)
{
  if (read) {
    note("read " + spec + " (" + std::to_string(bytes) + " bytes)");
  } else {
    note("read " + spec + (timed_out() ? ": git timed out" : ": not readable"));
  }
}

std::optional<BlobBatch::Answer> ReadContext::ask_batch(const ObjectRead& read,
                                                        const foundation::OutputSink& sink)
{
  // After a time-out the git of its own refuses at once, as it should.
  if (!m_batch || m_state->timed_out || !fits_one_line(read.name)) {
    return std::nullopt;
  }
  const auto answer = m_batch->contents(read, sink);
  if (answer.outcome == BlobBatch::Outcome::timed_out) {
    m_state->timed_out = true;
    ++m_timeouts_met;
  }
  return answer;
}

std::optional<std::string> ReadContext::read_file(std::string_view rev,
                                                  std::string_view path,
                                                  std::chrono::milliseconds timeout)
{
  std::string text;
  if (!stream_file(rev, path, timeout, [&](std::string_view piece) {
        text.append(piece);
        return true;
      })) {
    return std::nullopt;
  }
  return text;
}

bool ReadContext::stream_file(std::string_view rev,
                              std::string_view path,
                              std::chrono::milliseconds timeout,
                              const foundation::OutputSink& sink)
{
  const ObjectRead read{ rev_path(rev, path), "blob", timeout, GIT_MAX_OUTPUT_BYTES };
  // A NUL cannot be passed to git; cutting the path there would read another file.
  if (read.name.find('\0') != std::string::npos) {
    note("read " + read.name + ": not readable");
    return false;
  }
  // Missing, too large or cut off in the batch is what a git of its own would say too.
  if (const auto answer = ask_batch(read, sink);
      answer && answer->outcome != BlobBatch::Outcome::unavailable) {
    const bool whole = answer->outcome == BlobBatch::Outcome::read;
    note_read(read.name, whole, answer->size);
    return whole;
  }
  std::vector<std::string> args = show_args(read.name, path);
  if (m_options.stream_large_blobs) {
    // Only how git hands the blob over changes: a blob above the threshold is inflated into a
    // small buffer and written piece by piece, so its first lines arrive while the rest is still
    // being inflated, instead of after all of it.
    args.insert(args.begin(), { "-c", "core.bigFileThreshold=" + std::string(STREAMED_BLOB_THRESHOLD) });
  }
  std::size_t bytes = 0;
  const auto result = git_streaming(
    std::move(args),
    read.timeout,
    [&](std::string_view piece) {
      bytes += piece.size();
      return sink(piece);
    },
    read.limit);
  note_read(read.name, result.succeeded(), bytes);
  return result.succeeded();
}

namespace {

// The names of the blobs among the entries of a tree object as git stores it: "<octal mode> SP
// <name> NUL <object id>" each; absent when `tree` is no such list.
std::optional<std::vector<std::string>> tree_blob_names(std::string_view tree, std::size_t hash_bytes)
{
  std::vector<std::string> names;
  while (!tree.empty()) {
    const std::size_t space = tree.find(' ');
    const std::size_t nul = tree.find('\0');
    if (space == std::string_view::npos || nul == std::string_view::npos || space > nul ||
        tree.size() - nul - 1 < hash_bytes) {
      return std::nullopt;
    }
    unsigned mode = 0;
    for (const char c : tree.substr(0, space)) {
      if (c < '0' || c > '7' || mode > 0777777) {
        return std::nullopt;
      }
      mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    // What ls-tree calls a blob: neither a folder nor a submodule's commit.
    const unsigned kind = mode & 0170000;
    if (kind != 0040000 && kind != 0160000) {
      names.emplace_back(tree.substr(space + 1, nul - space - 1));
    }
    tree.remove_prefix(nul + 1 + hash_bytes);
  }
  return names;
}

} // namespace

std::optional<std::vector<std::string>> ReadContext::list_files(std::string_view rev, std::string_view folder)
{
  // A pathspec rather than "REV:FOLDER", so that the folder's name is never read as a revision
  // expression; literal, and from the top of the tree whatever folder git runs in.
  std::vector<std::string> args = { "--literal-pathspecs", "ls-tree", "-z", "--full-tree", std::string(rev) };
  std::string prefix;
  if (!folder.empty()) {
    prefix.assign(folder).append("/");
    args.insert(args.end(), { "--", prefix });
  }
  const std::string listed = rev_path(rev, prefix);
  if (listed.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // The batch reads "REV:FOLDER" as exactly that folder's tree (cat-file takes no revision
  // expression after the colon); anything but a tree is left to ls-tree.
  std::string tree;
  const ObjectRead tree_read{ rev_path(rev, folder), "tree", GIT_TIMEOUT, GIT_MAX_OUTPUT_BYTES };
  if (const auto answer = ask_batch(tree_read, [&](std::string_view piece) {
        tree.append(piece);
        return true;
      })) {
    if (answer->outcome == BlobBatch::Outcome::timed_out) {
      note("list " + listed + ": not listed");
      return std::nullopt;
    }
    if (answer->outcome == BlobBatch::Outcome::read) {
      if (auto names = tree_blob_names(tree, answer->hash_bytes)) {
        note("list " + listed + " (" + std::to_string(names->size()) + " files)");
        return names;
      }
    }
  }
  auto result = git(std::move(args), GIT_TIMEOUT);
  if (!result.succeeded()) {
    note("list " + listed + ": not listed");
    return std::nullopt;
  }
  std::vector<std::string> names;
  std::string_view out = result.out;
  while (!out.empty()) {
    // "<mode> SP <type> SP <object> TAB <path>", each entry ended by a NUL.
    const std::size_t end = out.find('\0');
    const std::string_view entry = out.substr(0, end);
    const std::size_t tab = entry.find('\t');
    if (tab != std::string_view::npos && entry.substr(0, tab).find(" blob ") != std::string_view::npos) {
      const std::string_view path = entry.substr(tab + 1);
      if (path.starts_with(prefix) && path.size() > prefix.size()) {
        names.emplace_back(path.substr(prefix.size()));
      }
    }
    if (end == std::string_view::npos) {
      break;
    }
    out.remove_prefix(end + 1);
  }
  note("list " + listed + " (" + std::to_string(names.size()) + " files)");
  return names;
}

std::optional<std::vector<std::optional<std::string>>> ReadContext::object_types(
  const std::vector<std::string>& names)
{
  if (m_batch && !m_state->timed_out) {
    bool timed_out = false;
    if (auto types = m_batch->types(names, GIT_TIMEOUT, timed_out)) {
      return types;
    }
    if (timed_out) {
      m_state->timed_out = true;
      ++m_timeouts_met;
      return std::nullopt;
    }
  }
  std::string input;
  for (const auto& name : names) {
    input.append(name).append("\n");
  }
  // A name that is no object prints "NAME missing".
  const auto result = git({ "cat-file", "--batch-check=%(objecttype)" }, GIT_TIMEOUT, input);
  if (!result.succeeded()) {
    return std::nullopt;
  }
  std::vector<std::optional<std::string>> types;
  std::string_view out = result.out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    const bool type = line == "blob" || line == "tree" || line == "commit" || line == "tag";
    types.push_back(type ? std::optional<std::string>(line) : std::nullopt);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  return types;
}

void ReadContext::note(std::string line)
{
  if (!m_list_reads) {
    return;
  }
  if (m_report != nullptr) {
    m_report->reads.push_back(std::move(line));
  } else {
    m_notes.push_back(std::move(line));
  }
}

} // namespace detail

} // namespace zelkor_precommit::agents::entire
