#pragma once

// Where a checkpoint lives: its own ref, the checkpoint branch, or origin's copy of that branch;
// and, when it is nowhere, which command would fetch it.

#include "agents/entire/find/read_context.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire::detail {

// The refs that may hold checkpoint `id` (a 12-hex id or a ULID; none for any other id), in
// lookup order: its shard as written, then folded to lower and to upper case, as a
// case-insensitive file system may have bucketed it.
std::vector<std::string> checkpoint_refs(std::string_view id);

// True for a ref of one checkpoint: CHECKPOINT_REFS, a shard, "/", an id whose last two
// characters are the shard in any case. Other refs there (v1.1, v2/main, ...) are not.
bool is_checkpoint_ref(std::string_view refname) noexcept;

// For each of `ids`, the first place that holds it: one of its refs (the checkpoint is the
// ref's whole tree), then the checkpoint branch's "shard/rest" folder, then the same folder on
// origin's copy of the branch; absent where it is nowhere. One git process for all of them.
std::vector<std::optional<CheckpointRoot>> find_checkpoint_roots(ReadContext& context,
                                                                 const std::vector<std::string>& ids);

using entire::CheckpointStorage;

// The repository's checkpoint storage, read with one `git for-each-ref`, or absent when git
// fails.
std::optional<CheckpointStorage> read_checkpoint_storage(ReadContext& context);

// True when the command that fetches `ids` fetches origin's checkpoint branch: for an id that is
// no ULID, unless the repository keeps 12-hex ids in refs too.
bool fetches_branch(const std::vector<std::string>& ids, const CheckpointStorage& storage) noexcept;

// The one command that fetches checkpoints `ids` from origin: the ref of a ULID (or of a 12-hex
// id where the repository keeps checkpoints in refs), else origin's checkpoint branch into its
// remote-tracking branch. Only ids of the two forms ever appear in it.
std::string fetch_command(const std::vector<std::string>& ids, const CheckpointStorage& storage);

} // namespace zelkor_precommit::agents::entire::detail
