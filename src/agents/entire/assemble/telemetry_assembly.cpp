#include "agents/entire/assemble/telemetry_assembly.hpp"

#include "agents/entire/scan/checkpoint_transcripts.hpp"
#include "host/log.hpp"

#include <algorithm>

namespace zelkor_precommit::agents::entire {

namespace {

using base::AgentTelemetry;
using base::safe_int;
using base::saturating_add;
using base::TokenCounts;

const std::shared_ptr<spdlog::logger>& logger()
{
  static const auto instance = log::get_logger("zelkor_precommit.agents.entire");
  return instance;
}

// The five counts of a token-usage object; "input" is the total input, cached tokens included.
TokenCounts token_counts(const Json& usage)
{
  const std::int64_t uncached = safe_int(find_member(usage, "input_tokens"));
  const std::int64_t cache_creation = safe_int(find_member(usage, "cache_creation_tokens"));
  const std::int64_t cache_read = safe_int(find_member(usage, "cache_read_tokens"));
  return { .input = saturating_add(saturating_add(uncached, cache_creation), cache_read),
           .output = safe_int(find_member(usage, "output_tokens")),
           .cache_read = cache_read,
           .cache_creation = cache_creation,
           .input_uncached = uncached };
}

} // namespace

namespace detail {

std::optional<AgentTelemetry> assemble_telemetry(ReadContext& context,
                                                 const Checkpoint& checkpoint,
                                                 const Json& metadata,
                                                 SessionFindings* sessions,
                                                 const CutAsks* asks,
                                                 CutReads* cuts)
{
  // Only a string can be a version; any other value says nothing about compatibility.
  if (const Json* version = find_member(metadata, "cli_version");
      version != nullptr && version->is_string()) {
    const auto& text = version->get_ref<const std::string&>();
    // Nightly and local builds write their version after a "v": "v0.6.2-nightly...".
    const std::string_view number = text.starts_with("v") ? std::string_view(text).substr(1) : text;
    if (!text.empty() && !number.starts_with("0.") && !context.tally_version(text)) {
      log::warning(*logger(),
                   "Entire checkpoint cli_version %r may be incompatible — zelkor was tested with 0.x",
                   { std::string_view(text) });
    }
  }

  // A token usage that is not an object counts as empty, like a missing one.
  static const Json k_empty = Json::object();
  const Json* found_usage = find_member(metadata, "token_usage");
  const Json& token_usage = found_usage != nullptr && found_usage->is_object() ? *found_usage : k_empty;
  const Json* subagent = find_member(token_usage, "subagent_tokens");

  AgentTelemetry record(token_counts(token_usage),
                        safe_int(find_member(token_usage, "api_call_count")),
                        _safe_str(find_member(metadata, "model")),
                        "complete",
                        "explicit");

  if (subagent != nullptr && subagent->is_object() && !subagent->empty()) {
    record.subagent_tokens = token_counts(*subagent);
  }

  if (const Json* attribution = find_member(metadata, "initial_attribution");
      attribution != nullptr && attribution->is_object() && !attribution->empty()) {
    record.agent_attribution =
      base::AgentAttribution{ .agent_lines = safe_int(find_member(*attribution, "agent_lines")),
                              .human_added = safe_int(find_member(*attribution, "human_added")),
                              .agent_percentage =
                                _safe_float(find_member(*attribution, "agent_percentage")) };
  }

  if (const Json* files = find_member(metadata, "files_touched"); files != nullptr && files->is_array()) {
    std::vector<std::string> names;
    for (const Json& file : *files) {
      if (file.is_string()) {
        names.push_back(file.get<std::string>());
      }
    }
    record.files_touched = std::move(names);
  }

  auto summary = scan_transcripts(context, checkpoint, sessions, asks, cuts);
  if (!summary.skills_used.empty()) {
    record.skills_used = std::move(summary.skills_used);
  }
  if (is_set(summary.zelkor_tool_usage)) {
    record.zelkor_tool_usage = std::move(*summary.zelkor_tool_usage);
  }
  if (is_set(summary.tool_breakdown)) {
    record.tool_breakdown = std::move(*summary.tool_breakdown);
  }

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
  if (all_zero && record.skills_used.empty() && !is_set(record.zelkor_tool_usage) && !has_zelkor_calls) {
    log::debug(*logger(), "Entire checkpoint has no usable telemetry — skipping");
    return std::nullopt;
  }
  return record;
}

} // namespace detail

double _safe_float(const Json* value)
{
  if (value == nullptr || value->is_boolean() || !value->is_number()) {
    return 0.0;
  }
  return value->get<double>();
}

std::optional<std::string> _safe_str(const Json* value)
{
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  if (value->is_string()) {
    return value->get<std::string>();
  }
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace zelkor_precommit::agents::entire
