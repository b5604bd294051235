#pragma once

// Which checkpoints a commit names: the "Entire-Checkpoint" trailer, and the ids written
// anywhere in the message where git's trailer parser does not see them.

#include "agents/entire/find/read_context.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire::detail {

inline constexpr std::string_view TRAILER_KEY = "Entire-Checkpoint";

// A legacy id: 12 lowercase hex digits.
bool is_hex_checkpoint_id(std::string_view id) noexcept;
// A ULID: 26 characters of upper-case Crockford base32, the first one 0-7.
bool is_ulid_checkpoint_id(std::string_view id) noexcept;

// The distinct ids written as "Entire-Checkpoint:", optional white space, then a 12-hex id or a
// ULID followed by white space or the end, anywhere in `message`, in order of appearance.
std::vector<std::string> scan_checkpoint_ids(std::string_view message);

struct CommitCheckpoints
{
  // The ids the commit names: the trailer's single value as it is; when git finds no trailer
  // or several, the ids of the message; failing that, git's values joined by line breaks.
  // Empty when the commit names none.
  std::vector<std::string> ids;
  // git printed the commit (it exists in a repository git can read).
  bool commit_found = false;
};

// The format of `git log` that names a commit's checkpoints: its trailer values, a NUL, its
// message.
inline constexpr std::string_view CHECKPOINTS_FORMAT = "%(trailers:key=Entire-Checkpoint,valueonly)%x00%B";

// The checkpoints `commit` names, read with one `git log` (5 s time-out).
CommitCheckpoints read_commit_checkpoints(ReadContext& context, std::string_view commit);

// CommitCheckpoints::ids from what git prints for a commit in CHECKPOINTS_FORMAT.
std::vector<std::string> named_checkpoint_ids(std::string output);

} // namespace zelkor_precommit::agents::entire::detail
