#pragma once

// Reading the checkpoint branch: the JSON and the lines of one file on it, and the paths a
// manifest names there.

#include "agents/entire/core/text_lines.hpp"
#include "agents/entire/find/read_context.hpp"
#include "host/json.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::agents::entire {

namespace detail {

// Documents nested deeper than this are treated as unparseable: copying or printing one would
// otherwise recurse once per level.
inline constexpr std::size_t JSON_MAX_DEPTH = 1024;

// A branch file's bytes as one JSON document: decoded leniently, line ends normalized, read in
// linear time; absent when it is not one document or nests deeper than JSON_MAX_DEPTH.
MaybeJson parse_branch_json(std::string text);

// The JSON document at `path` in the tree of `rev` (5 s time-out), or absent.
MaybeJson read_json(ReadContext& context, std::string_view rev, std::string_view path);

// "shard/rest" of a checkpoint id: its first two code points, a slash and the remaining ones.
std::string checkpoint_dir(std::string_view checkpoint_id);

} // namespace detail

// The JSON value stored at `path` on the checkpoint branch, or absent when git fails, times out
// or the file is not one JSON document.
MaybeJson _git_show_json(std::string_view path, const std::filesystem::path& repo_root);

// The lines of the text stored at `path` on the checkpoint branch (surrounding whitespace of the
// whole text dropped; at least one line), or absent when git fails or times out.
std::optional<TextLines> _git_show_lines(std::string_view path, const std::filesystem::path& repo_root);

// `path` as a branch path, read from the top of the tree: leading "/" and "./" removed; absent
// for a non-string (nullptr: absent value), an empty result, or a path with a ".." segment.
std::optional<std::string> _norm_checkpoint_path(const Json* path);

// `_norm_checkpoint_path` of member `key` of `session`; absent when `session` is no object.
std::optional<std::string> _session_path(const Json& session, std::string_view key);

} // namespace zelkor_precommit::agents::entire
