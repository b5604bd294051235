#pragma once

// One commit's checkpoint read to its end: its telemetry record or its agent's session id, and
// why there is none.

#include "agents/entire/find/checkpoint_ids.hpp"
#include "agents/entire/find/read_context.hpp"
#include "agents/entire/read/commit_checkpoint.hpp"
#include "agents/entire/scan/checkpoint_transcripts.hpp"
#include "host/agents/base.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::agents::entire::detail {

// EntireAdapter::get_telemetry_for_commit in `context`; `sessions`, when given, is told what
// each session's transcript read found. `before_transcripts`, when given, is called once the
// commit's checkpoints and metadata are read, before its transcripts are.
std::optional<base::AgentTelemetry> read_commit_telemetry(
  ReadContext& context,
  std::string_view commit,
  SessionFindings* sessions = nullptr,
  const std::function<void()>& before_transcripts = {});

// A commit's telemetry and the checkpoints it was read from.
struct NamedTelemetry
{
  base::AgentTelemetry record;
  std::vector<std::string> checkpoints;
  SessionFindings sessions; // what each session's transcript read found
  CutReads cuts;            // what the reads asked for with a cut found with it
};

// read_commit_telemetry for a commit whose checkpoints are known already (`named`, as
// read_commit_checkpoints gives them): the same record, and the ids of the checkpoints read.
// `asks`, when given, names the sessions whose files are read with a cut as well; `known`, when
// given, is the checkpoint `named` names, its metadata read already.
std::optional<NamedTelemetry> read_named_telemetry(ReadContext& context,
                                                   const CommitCheckpoints& named,
                                                   const CutAsks* asks = nullptr,
                                                   const Checkpoint* known = nullptr);

// EntireAdapter::get_agent_session_id_for_commit in `context`.
std::optional<std::string> read_commit_session_id(ReadContext& context, std::string_view commit);

} // namespace zelkor_precommit::agents::entire::detail
