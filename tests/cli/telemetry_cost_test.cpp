// The Cost line of the telemetry summary, at a small price table worked out by hand.

#include "cli/telemetry_cost.hpp"
#include "support/test_prices.hpp"

#include <gtest/gtest.h>

using zelkor_precommit::agents::base::TokenCounts;
using zelkor_precommit::pricing::PricingInput;

namespace {

// Counts the whole input as uncached, so the expected price is just tokens times list price, with
// no cache rates involved.
PricingInput uncached_row(std::string model, std::int64_t input, std::int64_t output)
{
  return { .model = std::move(model),
           .tokens = { .input = input, .output = output, .input_uncached = input } };
}

} // namespace

TEST(TelemetryCost, PricedUnpricedAndWhatWasNotApplied)
{
  struct Case
  {
    const char* name;
    std::vector<PricingInput> rows;
    std::string text;
  };
  // The expected sums follow from $5 per million output tokens for small-model, $3 per million
  // input tokens for big-model and a base price of $2 for tiered-model. So 1,000 input tokens of
  // big-model cost $0.003, shown as under a cent, and 300,000 of tiered-model cost $0.60. Unpriced
  // rows add input and output, as in 1,200 + 34 = 1,234, and rows of the same model are merged:
  // the two zeta rows make 2 tokens and keep their place ahead of the unnamed model.
  const std::vector<Case> cases = {
    { "no rows", {}, "" },
    { "rows without tokens of an unknown model", { uncached_row("mystery", 0, 0) }, "" },
    { "priced rows add up", // 1M output of small-model, then 1M input of big-model: $5 + $3
      { uncached_row("small-model", 0, 1'000'000), uncached_row("big-model", 1'000'000, 0) },
      "≈ $8.00 at list prices (an estimate, not a bill)" },
    { "under a cent",
      { uncached_row("big-model", 1000, 0) },
      "≈ <$0.01 at list prices (an estimate, not a bill)" },
    { "nothing priced", { uncached_row("mystery", 1200, 34) }, "unpriced: mystery 1,234 tokens" },
    { "the unpriced in first-seen order, summed by model, an empty model named",
      { uncached_row("small-model", 0, 1'000'000),
        uncached_row("zeta", 1, 0),
        uncached_row("", 5, 5),
        uncached_row("zeta", 1, 0) },
      "≈ $5.00 at list prices (an estimate, not a bill); unpriced: zeta 2 tokens, unknown model 10 tokens" },
    { "long-context prices", // 300k input of tiered-model at its base price
      { uncached_row("tiered-model", 300'000, 0) },
      "≈ $0.60 at list prices (an estimate, not a bill); long-context prices not applied" },
    { "a model name made safe for the terminal",
      { uncached_row("evil\x1b[2Jmodel", 3, 0) },
      "unpriced: evil?[2Jmodel 3 tokens" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zelkor_precommit::cli::cost_text(c.rows, zelkor_test::test_prices()), c.text);
  }
}
