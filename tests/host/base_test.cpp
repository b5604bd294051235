/*
 * Pins down how loosely typed JSON becomes a 64-bit integer, how such integers add without
 * wrapping, and how a telemetry record is written out. The conversion answers with a number
 * whatever the JSON type: 0 for what cannot be read, the nearest limit for what is too large. The
 * record checks compare whole serialized strings, so a moved, renamed or added field fails them.
 */
#include "host/agents/base.hpp"

#include <gtest/gtest.h>
#include <limits>

using zelkor_precommit::Json;
using zelkor_precommit::agents::base::safe_int;
using zelkor_precommit::agents::base::saturating_add;

namespace {

constexpr auto k_max = std::numeric_limits<std::int64_t>::max();
constexpr auto k_min = std::numeric_limits<std::int64_t>::min();

} // namespace

TEST(SafeInt, Conversions)
{
  // True gives 0, not 1, and fractions are cut toward zero: 3.9 is 3 and -3.9 is -3. Text may have
  // white space around it and a sign, but the rest must be digits, so "1.5" gives 0 although the
  // number 3.9 is accepted.
  const struct
  {
    Json value;
    std::int64_t expected;
  } cases[] = {
    { 42, 42 },
    { -7, -7 },
    { true, 0 },
    { false, 0 },
    { 3.9, 3 },
    { -3.9, -3 },
    { " 12 ", 12 },
    { "\t-5\n", -5 },
    { "+8", 8 },
    { "1.5", 0 },
    { "12a", 0 },
    { "", 0 },
    { "-", 0 },
    { "1 2", 0 },
    { "١٢", 0 }, // non-ASCII digits are not decimal digits here
    { nullptr, 0 },
    { Json::array({ 1 }), 0 },
    { Json::object({ { "a", 1 } }), 0 },
    { std::numeric_limits<std::uint64_t>::max(), k_max },
    { 1e300, k_max },
    { -1e300, k_min },
    { "99999999999999999999999", k_max },
    { "-99999999999999999999999", k_min },
    { "-9223372036854775808", k_min },
    { "9223372036854775807", k_max },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(safe_int(c.value), c.expected);
  }
  EXPECT_EQ(safe_int(nullptr), 0);
  // NaN and infinity are not clamped: infinity gives 0 while the finite 1e300 gives k_max.
  EXPECT_EQ(safe_int(Json(std::numeric_limits<double>::quiet_NaN())), 0);
  EXPECT_EQ(safe_int(Json(std::numeric_limits<double>::infinity())), 0);
}

TEST(SafeInt, SumsSaturate)
{
  EXPECT_EQ(saturating_add(k_max, 1), k_max);
  EXPECT_EQ(saturating_add(k_min, -1), k_min);
  // Opposite signs cannot overflow, so the exact sum is due: k_min lies one further from zero than
  // k_max, which leaves -1.
  EXPECT_EQ(saturating_add(k_max, k_min), -1);
  EXPECT_EQ(saturating_add(2, 3), 5);
}

// The record as the JSON output shows it: fields in their fixed order, each optional one only
// when set, an unknown model as null.
TEST(AgentTelemetry, JsonHasItsFieldsInOrderAndOnlyWhenSet)
{
  using zelkor_precommit::agents::base::AgentTelemetry;
  AgentTelemetry bare({ .input = 3, .output = 2 }, 1, std::nullopt, "partial", "inferred");
  EXPECT_EQ(to_json(bare).dump(),
            R"({"tokens":{"input":3,"output":2,"cache_read":0,"cache_creation":0,"input_uncached":0},)"
            R"("api_call_count":1,"model":null,"completeness":"partial","session_id_match":"inferred"})");

  AgentTelemetry full({}, 0, "m", "complete", "explicit");
  // The optional fields are set in the reverse of their printed order, so output that followed the
  // assignments would fail.
  full.tool_breakdown = { { "Read", 1 } };
  full.zelkor_tool_usage = { { "add_memory", 1 } };
  full.skills_used = { "s" };
  // Set but empty is printed as [], while the unset list of the bare record has no key at all.
  full.files_touched = std::vector<std::string>{};
  full.agent_attribution = { .agent_lines = 4, .human_added = 1, .agent_percentage = 80.0 };
  full.subagent_tokens = { .output = 7 };
  EXPECT_EQ(
    to_json(full).dump(),
    R"({"tokens":{"input":0,"output":0,"cache_read":0,"cache_creation":0,"input_uncached":0},)"
    R"("api_call_count":0,"model":"m","completeness":"complete","session_id_match":"explicit",)"
    R"("subagent_tokens":{"input":0,"output":7,"cache_read":0,"cache_creation":0,"input_uncached":0},)"
    R"("agent_attribution":{"agent_lines":4,"human_added":1,"agent_percentage":80.0},)"
    R"("files_touched":[],"skills_used":["s"],"zelkor_tool_usage":{"add_memory":1},)"
    R"("tool_breakdown":{"Read":1}})");
}
