#pragma once

// Building the telemetry record, and the value converters it uses.

#include "agents/entire/find/read_context.hpp"
#include "agents/entire/read/checkpoint_metadata.hpp"
#include "agents/entire/scan/checkpoint_transcripts.hpp"
#include "host/agents/base.hpp"
#include "host/json.hpp"

#include <optional>
#include <string>

namespace zelkor_precommit::agents::entire {

namespace detail {

// The telemetry record of `checkpoint` from its `metadata` (a non-empty object) and this
// commit's part of its transcripts, or absent when it holds nothing usable. `sessions`, when
// given, is told what each session's read found, and `cuts` what the reads that `asks` names
// found with their cuts (scan_transcripts).
std::optional<base::AgentTelemetry> assemble_telemetry(ReadContext& context,
                                                       const Checkpoint& checkpoint,
                                                       const Json& metadata,
                                                       SessionFindings* sessions = nullptr,
                                                       const CutAsks* asks = nullptr,
                                                       CutReads* cuts = nullptr);

} // namespace detail

// A number as a double; booleans, strings (even numeric ones), containers and absent (nullptr)
// give 0.0.
double _safe_float(const Json* value);

// Absent for absent (nullptr) or null, a string unchanged, anything else its JSON text (an
// integer its decimal digits).
std::optional<std::string> _safe_str(const Json* value);

} // namespace zelkor_precommit::agents::entire
