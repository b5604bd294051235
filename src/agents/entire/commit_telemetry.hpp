#pragma once

// One commit's checkpoint read to its end: its telemetry record or its agent's session id, and
// why there is none.

#include "agents/entire/checkpoint_metadata.hpp"
#include "agents/entire/read_context.hpp"
#include "host/agents/base.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::agents::entire::detail {

// The checkpoint `commit` names, with its manifest and metadata documents read; absent, with the
// context's report told why, when it names none or none of them is here.
std::optional<Checkpoint> read_commit_checkpoint(ReadContext& context, std::string_view commit);

// EntireAdapter::get_telemetry_for_commit in `context`.
std::optional<base::AgentTelemetry> read_commit_telemetry(ReadContext& context, std::string_view commit);

// EntireAdapter::get_agent_session_id_for_commit in `context`.
std::optional<std::string> read_commit_session_id(ReadContext& context, std::string_view commit);

} // namespace zelkor_precommit::agents::entire::detail
