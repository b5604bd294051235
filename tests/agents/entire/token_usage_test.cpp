/*
 * Checks how token counts are resolved from one root record and a list of session records. A table
 * drives _resolve_tokens through the choice between the root and the sum of the sessions,
 * comparing the dumped JSON text exactly. A second test calls _sum_token_usages and _tu_nonzero
 * directly with extreme and malformed input. Records are passed as pointers to Json values that
 * the tests own, and null stands for an absent one.
 */
#include "agents/entire/read/token_usage.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;

TEST(TokenUsage, Resolve)
{
  // The two records add up to 7 + 3 = 10 input and 0 + 2 = 2 output tokens; counts that neither
  // record has still appear in the sum as 0.
  const Json sessions_sum = Json::parse(R"([{"input_tokens": 7}, {"input_tokens": 3, "output_tokens": 2}])");
  const std::string summed =
    R"({"input_tokens":10,"output_tokens":2,"cache_read_tokens":0,"cache_creation_tokens":0,"api_call_count":0})";
  struct Case
  {
    const char* name;
    MaybeJson root;
    Json sessions;
    std::optional<std::string> expected;
  };
  // A root that wins comes back with just its own keys, while a sum lists all five counts, so the
  // expected text also shows which path was taken. A nested subagent count of 5 loses to sessions
  // that sum to non-zero, yet is enough to return the root when the sessions give nothing.
  const std::vector<Case> cases = {
    { "non-zero root wins",
      Json::parse(R"({"input_tokens": 120, "output_tokens": 0})"),
      sessions_sum,
      R"({"input_tokens":120,"output_tokens":0})" },
    { "zero root, sessions summed",
      Json::parse(R"({"input_tokens": 0, "subagent_tokens": {"input_tokens": 5}})"),
      sessions_sum,
      summed },
    { "missing root, sessions summed", std::nullopt, sessions_sum, summed },
    { "only subagent counts, sessions zero",
      Json::parse(R"({"subagent_tokens": {"input_tokens": 5}})"),
      Json::array({ Json::object() }),
      R"({"subagent_tokens":{"input_tokens":5}})" },
    { "root not an object, sessions zero", Json("lots"), Json::array(), std::nullopt },
    { "absent root, no sessions", std::nullopt, Json::array(), std::nullopt },
    { "negative counts are non-zero",
      Json::parse(R"({"output_tokens": -4})"),
      Json::array(),
      R"({"output_tokens":-4})" },
    { "api_call_count alone",
      Json::parse(R"({"api_call_count": "3"})"),
      Json::array(),
      R"({"api_call_count":"3"})" },
    { "non-objects skipped in the sum",
      Json::object(),
      Json::parse(R"([null, 3, "x", [1], {"cache_read_tokens": 4, "subagent_tokens": {"input_tokens": 9}}])"),
      R"({"input_tokens":0,"output_tokens":0,"cache_read_tokens":4,"cache_creation_tokens":0,"api_call_count":0})" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointers refer to elements of c.sessions, which the table keeps alive during the call.
    std::vector<const Json*> tus;
    for (const Json& s : c.sessions) {
      tus.push_back(&s);
    }
    const auto result = _resolve_tokens(c.root ? &*c.root : nullptr, tus);
    if (c.expected) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->dump(), *c.expected);
    } else {
      EXPECT_FALSE(result);
    }
  }
}

TEST(TokenUsage, SumsSaturate)
{
  // Both counts already sit at the ends of the 64-bit range, so adding 5 and -5 must leave them
  // there instead of wrapping round.
  const Json big = { { "input_tokens", std::numeric_limits<std::int64_t>::max() },
                     { "output_tokens", std::numeric_limits<std::int64_t>::min() } };
  const Json more = { { "input_tokens", 5 },
                      { "output_tokens", -5 },
                      { "cache_read_tokens", "99999999999999999999999" } };
  // The null entry must be skipped without disturbing the sum.
  const std::vector<const Json*> tus = { &big, &more, nullptr };
  const Json sum = _sum_token_usages(tus);
  EXPECT_EQ(sum["input_tokens"], std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(sum["output_tokens"], std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(sum["cache_read_tokens"], std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(
    _sum_token_usages({}).dump(),
    R"({"input_tokens":0,"output_tokens":0,"cache_read_tokens":0,"cache_creation_tokens":0,"api_call_count":0})");
  EXPECT_FALSE(_tu_nonzero(nullptr));
  // An array is not a usage record, so it counts as zero although it holds a 1.
  const Json not_object = Json::array({ 1 });
  EXPECT_FALSE(_tu_nonzero(&not_object));
}
