#include "agents/entire/read_context.hpp"

#include <algorithm>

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

ReadContext::ReadContext(std::filesystem::path repo_root, ReadReport* report)
  : m_repo_root(std::move(repo_root))
  , m_report(report)
{
}

ProcessResult ReadContext::git(std::vector<std::string> args,
                               std::chrono::milliseconds timeout,
                               std::optional<std::string> input)
{
  if (m_timed_out) {
    ProcessResult skipped;
    skipped.outcome = ProcessResult::Outcome::timed_out;
    return skipped;
  }
  // An argument with a NUL (from a caller's revision) cannot reach git; that says nothing about
  // whether git can be started.
  if (std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return arg.find('\0') != std::string::npos;
      })) {
    return {};
  }
  args.insert(args.begin(), "git");
  auto result = util::run_process({ .argv = std::move(args),
                                    .working_directory = m_repo_root,
                                    .timeout = timeout,
                                    .stdin_data = std::move(input),
                                    .max_output_bytes = GIT_MAX_OUTPUT_BYTES });
  if (result.outcome == ProcessResult::Outcome::timed_out) {
    m_timed_out = true;
  } else if (result.outcome == ProcessResult::Outcome::start_failed) {
    m_start_failed = true;
  }
  return result;
}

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
  std::vector<std::string> args = is_plain_branch_path(path)
                                    ? std::vector<std::string>{ "show", spec }
                                    : std::vector<std::string>{ "cat-file", "blob", spec };
  auto result = git(std::move(args), timeout);
  if (!result.succeeded()) {
    note("read " + spec +
         (result.outcome == ProcessResult::Outcome::timed_out ? ": git timed out" : ": not readable"));
    return std::nullopt;
  }
  note("read " + spec + " (" + std::to_string(result.out.size()) + " bytes)");
  return std::move(result.out);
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

void ReadContext::note(std::string line) const
{
  if (m_report != nullptr && m_report->list_reads) {
    m_report->reads.push_back(std::move(line));
  }
}

} // namespace detail

} // namespace zelkor_precommit::agents::entire
