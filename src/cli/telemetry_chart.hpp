#pragma once

#include "agents/entire/entire_adapter.hpp"
#include "host/agents/base.hpp"

#include <string>
#include <string_view>

namespace zelkor_precommit::cli {

// Prints the readable summary of `telemetry` for `commit` on standard output: model, token
// counts with thousands separators, attribution, files, skills, and the tool-call histogram as
// a bar chart whose widest bar fits the terminal (else $COLUMNS, else 80 columns). Text from
// the record has its control characters replaced. `cost` (telemetry_cost's line) follows the API
// calls, when not empty.
void print_summary(const agents::base::AgentTelemetry& t,
                   const std::string& commit,
                   std::string_view cost = {});

// The line print_summary's caller adds when the checkpoint's figures include earlier work of
// its sessions: how many earlier checkpoints, since which commit, and this commit's own share;
// empty when they include none.
std::string earlier_work_line(const agents::entire::OwnShare& own);

// The tool calls a histogram counts, summed.
std::int64_t tool_calls(const Json& breakdown);

// `value` with a comma between groups of three digits.
std::string thousands(std::int64_t value);

// `text` (UTF-8) cut to `width` columns, one a code point, an ellipsis marking the cut.
std::string fit(std::string_view text, std::size_t width);

// "  TITLE          VALUE", the title bold where colours show.
void print_field(std::string_view title, std::string_view value);

// The five token counts of `t` on two lines, under `title`.
void print_counts(std::string_view title, const agents::base::TokenCounts& t);

// The tool-call histogram `breakdown` (key -> count) as print_summary draws it: a line with the
// total, then one bar a key, longest first.
void print_histogram(const Json& breakdown);

} // namespace zelkor_precommit::cli
