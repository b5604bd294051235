#pragma once

#include "foundation/integer.hpp"
#include "host/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelkor_precommit::agents::base {

// Lenient integer of a JSON value: an integer gives itself (an unsigned one above INT64_MAX
// saturates), a boolean 0, a finite floating-point number its value truncated toward zero and
// saturated, a string holding an optional sign and decimal digits with surrounding ASCII blanks
// that integer (saturated); everything else, absent (nullptr) included, gives 0. Never throws.
std::int64_t safe_int(const Json* value) noexcept;
std::int64_t safe_int(const Json& value) noexcept;

// a + b clamped to the int64 range.
using foundation::saturating_add;

// Token counts in the order the service expects.
struct TokenCounts
{
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_creation = 0;
  std::int64_t input_uncached = 0;

  bool operator==(const TokenCounts&) const = default;
};

struct AgentAttribution
{
  std::int64_t agent_lines = 0;
  std::int64_t human_added = 0;
  double agent_percentage = 0.0;

  bool operator==(const AgentAttribution&) const = default;
};

// Normalized telemetry of the coding agent's work behind one commit. Optional fields are unset
// until an adapter sets them; maps keep the order in which the adapter built them.
struct AgentTelemetry
{
  AgentTelemetry(TokenCounts tokens_,
                 std::int64_t api_call_count_,
                 std::optional<std::string> model_,
                 std::string completeness_,
                 std::string session_id_match_);

  TokenCounts tokens;
  std::int64_t api_call_count = 0;
  std::optional<std::string> model;
  std::string completeness;
  std::string session_id_match;
  std::optional<TokenCounts> subagent_tokens;
  std::optional<AgentAttribution> agent_attribution;
  std::optional<std::vector<std::string>> files_touched;
  std::vector<std::string> skills_used;
  Json zelkor_tool_usage = Json::object();
  Json tool_breakdown = Json::object(); // histogram key -> integer count, in build order
};

Json to_json(const TokenCounts& counts);

// The record as the host's JSON output shows it: fields in a fixed order, each written only
// when set, `model` written as null when absent.
Json to_json(const AgentTelemetry& telemetry);

} // namespace zelkor_precommit::agents::base
