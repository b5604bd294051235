#pragma once

#include "host/agents/base.hpp"

#include <string>

namespace zelkor_precommit::cli {

// Prints the readable summary of `telemetry` for `commit` on standard output: model, token
// counts with thousands separators, attribution, files, skills, and the tool-call histogram as
// a bar chart whose widest bar fits the terminal (else $COLUMNS, else 80 columns). Text from
// the record has its control characters replaced.
void print_summary(const agents::base::AgentTelemetry& t, const std::string& commit);

} // namespace zelkor_precommit::cli
