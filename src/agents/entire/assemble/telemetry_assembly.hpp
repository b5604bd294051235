#pragma once

// Building the telemetry record from a checkpoint read into types.

#include "agents/entire/core/types.hpp"
#include "agents/entire/read/checkpoint_metadata.hpp"
#include "host/agents/base.hpp"

#include <optional>

namespace zelkor_precommit::agents::entire::detail {

// The telemetry record of a checkpoint from its `metadata` and the `summary` of this commit's
// part of its transcripts, or absent when it holds nothing usable.
std::optional<base::AgentTelemetry> assemble_telemetry(const CheckpointMetadata& metadata,
                                                       TranscriptSummary summary);

} // namespace zelkor_precommit::agents::entire::detail
