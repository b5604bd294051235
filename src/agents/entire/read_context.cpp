#include "agents/entire/read_context.hpp"

#include <algorithm>
#include <iterator>

namespace zelkor_precommit::agents::entire {

using util::ProcessResult;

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
}

ReadContext ReadContext::worker() const
{
  ReadContext worker(m_repo_root, nullptr, m_options);
  worker.m_state = m_state;
  worker.m_list_reads = m_list_reads;
  return worker;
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
  return finish(util::run_process({ .argv = git_argv(std::move(args)),
                                    .working_directory = m_repo_root,
                                    .timeout = timeout,
                                    .stdin_data = std::move(input),
                                    .max_output_bytes = GIT_MAX_OUTPUT_BYTES }));
}

ProcessResult ReadContext::git_streaming(std::vector<std::string> args,
                                         std::chrono::milliseconds timeout,
                                         const util::OutputSink& sink)
{
  if (auto refused = refuse(args)) {
    return std::move(*refused);
  }
  return finish(util::run_process_streaming({ .argv = git_argv(std::move(args)),
                                              .working_directory = m_repo_root,
                                              .timeout = timeout,
                                              .max_output_bytes = GIT_MAX_OUTPUT_BYTES },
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

std::string read_note(const std::string& spec, const ProcessResult& result, std::size_t bytes)
{
  if (result.succeeded()) {
    return "read " + spec + " (" + std::to_string(bytes) + " bytes)";
  }
  return "read " + spec +
         (result.outcome == ProcessResult::Outcome::timed_out ? ": git timed out" : ": not readable");
}

} // namespace

std::optional<std::string> ReadContext::read_file(std::string_view rev,
                                                  std::string_view path,
                                                  std::chrono::milliseconds timeout)
{
  const std::string spec = rev_path(rev, path);
  // A NUL cannot be passed to git; cutting the path there would read another file.
  if (spec.find('\0') != std::string::npos) {
    note("read " + spec + ": not readable");
    return std::nullopt;
  }
  auto result = git(show_args(spec, path), timeout);
  note(read_note(spec, result, result.out.size()));
  if (!result.succeeded()) {
    return std::nullopt;
  }
  return std::move(result.out);
}

bool ReadContext::stream_file(std::string_view rev,
                              std::string_view path,
                              std::chrono::milliseconds timeout,
                              const util::OutputSink& sink)
{
  const std::string spec = rev_path(rev, path);
  if (spec.find('\0') != std::string::npos) {
    note("read " + spec + ": not readable");
    return false;
  }
  std::vector<std::string> args = show_args(spec, path);
  if (m_options.stream_large_blobs) {
    // Only how git hands the blob over changes: a blob above the threshold is inflated into a
    // small buffer and written piece by piece, so its first lines arrive while the rest is still
    // being inflated, instead of after all of it.
    args.insert(args.begin(), { "-c", "core.bigFileThreshold=" + std::string(STREAMED_BLOB_THRESHOLD) });
  }
  std::size_t bytes = 0;
  const auto result = git_streaming(std::move(args), timeout, [&](std::string_view piece) {
    bytes += piece.size();
    return sink(piece);
  });
  note(read_note(spec, result, bytes));
  return result.succeeded();
}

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
