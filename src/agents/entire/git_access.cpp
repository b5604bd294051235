/*
 * Reads single files from the tip of the checkpoint branch by running one git process per call,
 * and turns the output into JSON or text lines. A path taken from a manifest goes through
 * `_session_path` and `_norm_checkpoint_path` first; the `_git_show_*` readers then test it with
 * `is_plain_branch_path` before joining it to the branch name. A refused path, a failed git and
 * unreadable JSON all come back as an absent value, so callers cannot tell them apart. No state is
 * kept between calls.
 */
#include "agents/entire/git_access.hpp"

#include "agents/entire/entire_adapter.hpp"
#include "host/json_reader.hpp"
#include "util/process.hpp"

namespace zelkor_precommit::agents::entire {

namespace {

using util::ProcessResult;

// `argv` (git and its arguments) in `repo_root`. Standard error is captured only to keep it off
// the user's terminal; it is never looked at.
ProcessResult run_git(std::vector<std::string> argv,
                      const std::filesystem::path& repo_root,
                      std::chrono::milliseconds timeout)
{
  return util::run_process({ .argv = std::move(argv),
                             .working_directory = repo_root,
                             .timeout = timeout,
                             .max_output_bytes = detail::GIT_MAX_OUTPUT_BYTES });
}

// Gives git's `REVISION:PATH` form, which names the blob at `path` counted from the top of the
// branch's tree. The path goes in unchecked, so callers run `is_plain_branch_path` first.
std::string branch_file(std::string_view path)
{
  std::string spec(CHECKPOINT_BRANCH);
  spec += ':';
  spec += path;
  return spec;
}

} // namespace

namespace detail {

MaybeJson parse_branch_json(std::string text)
{
  text = decode_utf8_lenient(std::move(text));
  normalize_line_ends(text);
  // The linear-time reader: a manifest of many members must not make every commit slow.
  try {
    // `text` must already be decoded and have its line ends normalized here. Only a JsonReadError
    // becomes an absent value; another exception, such as std::bad_alloc, reaches the caller.
    return read_json_document(text, JSON_MAX_DEPTH);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

// The test looks at substrings, not at path components, so a file called `a..b.json` is refused as
// well, while `a.b.json` passes.
bool is_plain_branch_path(std::string_view path) noexcept
{
  // git reads "BRANCH:a..b" as a range and a trailing "^!", "^@" or "^-" as revision operators,
  // so such a path from a manifest would make `git show` print history instead of one file.
  return path.find("..") == std::string_view::npos && path.find('^') == std::string_view::npos;
}

std::string checkpoint_dir(std::string_view checkpoint_id)
{
  // The shard is the folder made of the id's first two characters: `a1b2c3d4e5f6` becomes
  // `a1/b2c3d4e5f6`.
  const std::size_t shard = utf8_prefix_bytes(checkpoint_id, 2);
  std::string dir(checkpoint_id.substr(0, shard));
  dir += '/';
  dir += checkpoint_id.substr(shard);
  return dir;
}

} // namespace detail

// A missing branch, a folder that is no repository and a git that timed out all answer false.
bool EntireAdapter::is_available(const std::filesystem::path& repo_root)
{
  try {
    return run_git({ "git", "rev-parse", "--verify", std::string(CHECKPOINT_BRANCH) },
                   repo_root,
                   detail::GIT_TIMEOUT)
      .succeeded();
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler has to stand first; otherwise
    // running out of memory would read as "not available".
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> EntireAdapter::_get_checkpoint_id(std::string_view commit_hash,
                                                             const std::filesystem::path& repo_root) const
{
  // --end-of-options: a "commit" that begins with "-" stays a revision, never an option.
  auto result = run_git({ "git",
                          "log",
                          "-1",
                          "--format=%(trailers:key=Entire-Checkpoint,valueonly)",
                          "--end-of-options",
                          std::string(commit_hash) },
                        repo_root,
                        detail::GIT_TIMEOUT);
  // The exit code is deliberately not tested: a git that ran and failed still has its output read,
  // and empty output ends as absent below. Other outcomes return here.
  if (result.outcome != ProcessResult::Outcome::exited &&
      result.outcome != ProcessResult::Outcome::signalled) {
    return std::nullopt;
  }
  std::string text = decode_utf8_lenient(std::move(result.out));
  normalize_line_ends(text);
  // git prints line ends even for a commit without the trailer, so the text is stripped before the
  // test for empty.
  const std::string_view trailer = strip(text);
  if (trailer.empty()) {
    return std::nullopt;
  }
  return std::string(trailer);
}

MaybeJson _git_show_json(std::string_view path, const std::filesystem::path& repo_root)
{
  if (!detail::is_plain_branch_path(path)) {
    return std::nullopt;
  }
  auto result = run_git({ "git", "show", branch_file(path) }, repo_root, detail::GIT_TIMEOUT);
  if (!result.succeeded()) {
    return std::nullopt;
  }
  return detail::parse_branch_json(std::move(result.out));
}

std::optional<TextLines> _git_show_lines(std::string_view path, const std::filesystem::path& repo_root)
{
  if (!detail::is_plain_branch_path(path)) {
    return std::nullopt;
  }
  // Same steps as `_git_show_json`, but bounded by the transcript time-out, and the text is split
  // into lines rather than parsed.
  auto result = run_git({ "git", "show", branch_file(path) }, repo_root, detail::GIT_TRANSCRIPT_TIMEOUT);
  if (!result.succeeded()) {
    return std::nullopt;
  }
  return TextLines::from_text(std::move(result.out));
}

// Turns a manifest's path into one relative to the top of the tree: `//a1/b2/full.jsonl` becomes
// `a1/b2/full.jsonl`. A missing or non-string value, a path of slashes only and a path with a `..`
// component are absent.
std::optional<std::string> _norm_checkpoint_path(const Json* path)
{
  if (path == nullptr || !path->is_string()) {
    return std::nullopt;
  }
  std::string_view norm = path->get_ref<const std::string&>();
  while (!norm.empty() && norm.front() == '/') {
    norm.remove_prefix(1);
  }
  if (norm.empty()) {
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= norm.size()) {
    const std::size_t slash = norm.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? norm.size() : slash;
    // Whole components are compared, so `a/../b` is refused but `a..b` passes here.
    if (norm.substr(start, end - start) == "..") {
      return std::nullopt;
    }
    // After the last component `end` is the size, so `start` becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return std::string(norm);
}

std::optional<std::string> _session_path(const Json& session, std::string_view key)
{
  if (!session.is_object()) {
    return std::nullopt;
  }
  return _norm_checkpoint_path(find_member(session, key));
}

} // namespace zelkor_precommit::agents::entire
