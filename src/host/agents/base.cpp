/*
 * Turns loosely typed JSON numbers into int64 counts and writes telemetry records back out as
 * JSON. safe_int maps each JSON type to a number without failing, so callers need not check types
 * first. The record's to_json reuses the one for token counts, both for the main tokens and for
 * those of subagents.
 */
#include "host/agents/base.hpp"

#include "foundation/integer.hpp"
#include "foundation/text.hpp"

#include <cmath>
#include <limits>
#include <string_view>

namespace zelkor_precommit::agents::base {

namespace {

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();

// A string's integer: its decimal digits between ASCII blanks, else 0.
std::int64_t int_of_text(std::string_view text) noexcept
{
  return foundation::parse_decimal(foundation::strip(text)).value_or(0);
}

} // namespace

std::int64_t safe_int(const Json& value) noexcept
{
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // Compared as unsigned, because a cast first would turn 2^63 into a negative number.
      return u > static_cast<std::uint64_t>(k_max) ? k_max : static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      // NaN and the infinities have no integer value, and casting them would be undefined.
      if (!std::isfinite(d)) {
        return 0;
      }
      // 2^63 is the first double above the range; everything below it truncates exactly.
      if (d >= 9223372036854775808.0) {
        return k_max;
      }
      // Strictly less: -2^63 is itself a valid int64 and a double holds it exactly, so it goes
      // through the cast below.
      if (d < -9223372036854775808.0) {
        return k_min;
      }
      // The checks above keep this cast in range; it drops the fraction, so -2.9 gives -2.
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string:
      return int_of_text(value.get_ref<const std::string&>());
    // Booleans, null, arrays and objects end here.
    default:
      return 0;
  }
}

std::int64_t safe_int(const Json* value) noexcept
{
  return value == nullptr ? 0 : safe_int(*value);
}

// Takes just the fields that every record has; the optional ones start unset or empty and are
// assigned afterwards.
AgentTelemetry::AgentTelemetry(TokenCounts tokens_,
                               std::int64_t api_call_count_,
                               std::optional<std::string> model_,
                               std::string completeness_,
                               std::string session_id_match_)
  : tokens(tokens_)
  , api_call_count(api_call_count_)
  , model(std::move(model_))
  , completeness(std::move(completeness_))
  , session_id_match(std::move(session_id_match_))
{
}

Json to_json(const TokenCounts& counts)
{
  Json out = Json::object();
  out["input"] = counts.input;
  out["output"] = counts.output;
  out["cache_read"] = counts.cache_read;
  out["cache_creation"] = counts.cache_creation;
  out["input_uncached"] = counts.input_uncached;
  return out;
}

Json to_json(const AgentTelemetry& telemetry)
{
  Json out = Json::object();
  out["tokens"] = to_json(telemetry.tokens);
  out["api_call_count"] = telemetry.api_call_count;
  // Both branches are made Json so that the conditional has one type; a reader finds the key even
  // when no model is known.
  out["model"] = telemetry.model ? Json(*telemetry.model) : Json(nullptr);
  out["completeness"] = telemetry.completeness;
  out["session_id_match"] = telemetry.session_id_match;
  if (telemetry.subagent_tokens) {
    out["subagent_tokens"] = to_json(*telemetry.subagent_tokens);
  }
  if (telemetry.agent_attribution) {
    Json attribution = Json::object();
    attribution["agent_lines"] = telemetry.agent_attribution->agent_lines;
    attribution["human_added"] = telemetry.agent_attribution->human_added;
    attribution["agent_percentage"] = telemetry.agent_attribution->agent_percentage;
    out["agent_attribution"] = std::move(attribution);
  }
  // A list that is set but empty is still written, as an empty array, whereas an empty skills_used
  // below leaves its key out.
  if (telemetry.files_touched) {
    out["files_touched"] = *telemetry.files_touched;
  }
  if (!telemetry.skills_used.empty()) {
    out["skills_used"] = telemetry.skills_used;
  }
  if (is_set(telemetry.zelkor_tool_usage)) {
    out["zelkor_tool_usage"] = telemetry.zelkor_tool_usage;
  }
  if (is_set(telemetry.tool_breakdown)) {
    out["tool_breakdown"] = telemetry.tool_breakdown;
  }
  return out;
}

} // namespace zelkor_precommit::agents::base
