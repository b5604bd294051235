#include "agents/entire/find/git_access.hpp"

#include "agents/entire/core/types.hpp"
#include "host/json_reader.hpp"

#include <algorithm>

namespace zelkor_precommit::agents::entire {

namespace detail {

MaybeJson parse_branch_json(std::string text)
{
  text = decode_utf8_lenient(std::move(text));
  normalize_line_ends(text);
  // The linear-time reader: a manifest of many members must not make every commit slow.
  try {
    return read_json_document(text, JSON_MAX_DEPTH);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

MaybeJson read_json(ReadContext& context, std::string_view rev, std::string_view path)
{
  auto bytes = context.read_file(rev, path, GIT_TIMEOUT);
  if (!bytes) {
    return std::nullopt;
  }
  return parse_branch_json(std::move(*bytes));
}

std::string checkpoint_dir(std::string_view checkpoint_id)
{
  const std::size_t shard = utf8_prefix_bytes(checkpoint_id, 2);
  std::string dir(checkpoint_id.substr(0, shard));
  dir += '/';
  dir += checkpoint_id.substr(shard);
  return dir;
}

} // namespace detail

MaybeJson _git_show_json(std::string_view path, const std::filesystem::path& repo_root)
{
  detail::ReadContext context(repo_root);
  return detail::read_json(context, CHECKPOINT_BRANCH, path);
}

std::optional<TextLines> _git_show_lines(std::string_view path, const std::filesystem::path& repo_root)
{
  detail::ReadContext context(repo_root);
  TextLinesReader lines;
  if (!context.stream_file(
        CHECKPOINT_BRANCH, path, detail::GIT_TRANSCRIPT_TIMEOUT, [&](std::string_view piece) {
          lines.feed(piece);
          return true;
        })) {
    return std::nullopt;
  }
  return lines.finish();
}

std::optional<std::string> _norm_checkpoint_path(const Json* path)
{
  if (path == nullptr || !path->is_string()) {
    return std::nullopt;
  }
  std::string_view norm = path->get_ref<const std::string&>();
  // git reads "REV:./PATH" from the folder it runs in, which is a subfolder when the repository
  // root given is one; from the top of the tree a leading "./" means nothing, so it goes.
  while (!norm.empty() && (norm.front() == '/' || norm == "." || norm.starts_with("./"))) {
    norm.remove_prefix(norm.front() == '/' ? 1 : std::min<std::size_t>(2, norm.size()));
  }
  if (norm.empty()) {
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= norm.size()) {
    const std::size_t slash = norm.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? norm.size() : slash;
    if (norm.substr(start, end - start) == "..") {
      return std::nullopt;
    }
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
