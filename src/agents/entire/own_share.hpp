#pragma once

// Each commit's own share of the agent work its checkpoints record: the rows of every session
// walked over the history of a tip, each row owned by the oldest commit naming it.

#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/read_context.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelkor_precommit::agents::entire::detail {

// A commit of a history that names checkpoints.
struct HistoryCommit
{
  std::string hash;
  std::vector<std::string> ids;
};

// The commits of the history of `tip` that name checkpoints, oldest first, from one streamed
// `git log`; absent when git cannot list it.
std::optional<std::vector<HistoryCommit>> read_history(ReadContext& context, std::string_view tip);

// The sessions each checkpoint was written for, as the checkpoint commits' messages name them
// ("Checkpoint: ID" with "Entire-Session: SESSION" trailers), from one `git log` over the
// checkpoint branch, origin's copy of it and the checkpoint refs. A checkpoint none names is
// not in it.
std::unordered_map<std::string, std::vector<std::string>> read_session_index(ReadContext& context);

// The own shares of `targets` (full hashes of commits of `history`), by hash. The checkpoints
// are read through `context` (best with a batch); a target naming no checkpoint here has an
// empty share with its missing checkpoints listed.
std::unordered_map<std::string, OwnShare> read_own_shares(ReadContext& context,
                                                          const std::vector<HistoryCommit>& history,
                                                          const std::vector<std::string>& targets);

// read_history and read_own_shares for the one commit `commit`; absent when its history cannot
// be listed.
std::optional<OwnShare> read_commit_own_share(ReadContext& context, std::string_view commit);

} // namespace zelkor_precommit::agents::entire::detail
