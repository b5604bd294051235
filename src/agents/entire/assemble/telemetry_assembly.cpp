/*
 * Merges two inputs into one telemetry record: token counts, model, attribution and touched files
 * come from the checkpoint's metadata, while skills and tool histograms are moved out of the
 * transcript summary. The record is filled first and tested for content afterwards, since the test
 * reads the filled fields. A record that fails it becomes an absent result and a debug log line.
 */
#include "agents/entire/assemble/telemetry_assembly.hpp"

#include "host/log.hpp"

#include <string_view>

namespace zelkor_precommit::agents::entire {

namespace {

using base::AgentTelemetry;
using base::TokenCounts;

const std::shared_ptr<spdlog::logger>& logger()
{
  static const auto instance = log::get_logger("zelkor_precommit.agents.entire");
  return instance;
}

} // namespace

namespace detail {

std::optional<AgentTelemetry> assemble_telemetry(const CheckpointMetadata& metadata,
                                                 TranscriptSummary summary)
{
  // A token usage that is not an object counts as empty, like a missing one.
  const UsageCounts usage = metadata.token_usage ? metadata.token_usage->counts : UsageCounts{};
  AgentTelemetry record(token_counts(usage), usage.api_call_count, metadata.model, "complete", "explicit");
  if (metadata.token_usage && metadata.token_usage->subagent) {
    record.subagent_tokens = token_counts(*metadata.token_usage->subagent);
  }
  record.agent_attribution = metadata.attribution;
  record.files_touched = metadata.files_touched;

  if (!summary.skills_used.empty()) {
    record.skills_used = std::move(summary.skills_used);
  }
  if (is_set(summary.zelkor_tool_usage)) {
    record.zelkor_tool_usage = std::move(*summary.zelkor_tool_usage);
  }
  if (is_set(summary.tool_breakdown)) {
    record.tool_breakdown = std::move(*summary.tool_breakdown);
  }

  // Keys such as "zelkor:mcp:x" set the flag; a histogram of {"Bash": 4} leaves it false.
  bool has_zelkor_calls = false;
  if (record.tool_breakdown.is_object()) {
    for (const auto& item : record.tool_breakdown.items()) {
      if (std::string_view(item.key()).starts_with(ZELKOR_KEY_PREFIX)) {
        has_zelkor_calls = true;
        break;
      }
    }
  }

  const TokenCounts& t = record.tokens;
  const bool all_zero =
    t.input == 0 && t.output == 0 && t.cache_read == 0 && t.cache_creation == 0 && t.input_uncached == 0;
  // The API call count, sub-agent tokens, attribution and touched files do not keep a record: zero
  // tokens, three touched files and a histogram of {"Bash": 4} still give an absent result.
  if (all_zero && record.skills_used.empty() && !is_set(record.zelkor_tool_usage) && !has_zelkor_calls) {
    log::debug(*logger(), "Entire checkpoint has no usable telemetry — skipping");
    return std::nullopt;
  }
  return record;
}

} // namespace detail

} // namespace zelkor_precommit::agents::entire
