#pragma once

// The checkpoint a commit names, read once into types; and why there is none, for a report.

#include "agents/entire/core/types.hpp"
#include "agents/entire/find/checkpoint_ids.hpp"
#include "agents/entire/find/read_context.hpp"
#include "agents/entire/read/checkpoint_metadata.hpp"

#include <optional>
#include <string_view>

namespace zelkor_precommit::agents::entire::detail {

// Why a `git log` of a revision failed in `context`: git could not be started (git_missing, or
// not_a_repository when the folder cannot be entered), the folder is no repository git can use
// (not_a_repository), or the revision is not in it (unknown_revision).
Cause revision_failure(ReadContext& context);

// The checkpoint `named` names (as read_commit_checkpoints gives them), with its manifest and
// metadata documents read; absent, with the context's report told why, when it names none or
// none of them is here.
std::optional<Checkpoint> read_named_checkpoint(ReadContext& context, const CommitCheckpoints& named);

// The same for the checkpoint `commit` names.
std::optional<Checkpoint> read_commit_checkpoint(ReadContext& context, std::string_view commit);

} // namespace zelkor_precommit::agents::entire::detail
