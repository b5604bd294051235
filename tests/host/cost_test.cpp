// List-price costs, against figures worked out by hand in picodollars.

#include "host/pricing/cost.hpp"
#include "support/test_prices.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using agents::base::TokenCounts;
using pricing::Cost;
using pricing::PricingInput;

namespace {

const pricing::PriceTable& table()
{
  return zelkor_test::test_prices();
}

// Input is the total: uncached, cache reads and cache writes together.
TokenCounts counts(std::int64_t uncached, std::int64_t read, std::int64_t write, std::int64_t output)
{
  // counts(10, 20, 30, 40) gives an input of 60, so pricing input next to its three parts would
  // charge the same tokens twice.
  return { .input = uncached + read + write,
           .output = output,
           .cache_read = read,
           .cache_creation = write,
           .input_uncached = uncached };
}

struct CostCase
{
  const char* name;
  PricingInput input;
  // Tells a cost of zero from an unknown one: both have 0 picodollars, but a model without a price
  // entry leaves this false.
  bool priced;
  pricing::Picodollars picodollars;
  // Model name and token total, input and output together, for what could not be priced.
  std::vector<std::pair<std::string, std::int64_t>> unpriced;
  // Expected on the tiered-model rows even at 100 tokens, so the flag does not wait for a long
  // context.
  bool base_tier_only = false;
};

} // namespace

TEST(Cost, EachClassAndEachRuleAtItsPrice)
{
  // A picodollar is 10^-12 dollars, so $3 per million tokens is 3'000'000 a token, and 1000 tokens
  // cost 3'000'000'000. The 1-hour writes are taken out of the write count before pricing: of 1000
  // writes with 400 marked, 600 cost 3'750'000 each and 400 cost 6'000'000 each. An unpriced model
  // lists input plus output, 150 + 7 = 157 for mystery-1; its cache tokens are already inside the
  // input and are not added again.
  const std::vector<CostCase> cases = {
    { "uncached input", { .model = "big-model", .tokens = counts(1000, 0, 0, 0) }, true, 3'000'000'000, {} },
    { "cache reads", { .model = "big-model", .tokens = counts(0, 1000, 0, 0) }, true, 300'000'000, {} },
    { "5-minute writes", { .model = "big-model", .tokens = counts(0, 0, 1000, 0) }, true, 3'750'000'000, {} },
    { "1-hour writes are the marked subset of the writes",
      { .model = "big-model", .tokens = counts(0, 0, 1000, 0), .cache_creation_1h = 400 },
      true,
      600 * 3'750'000LL + 400 * 6'000'000LL,
      {} },
    { "output", { .model = "big-model", .tokens = counts(0, 0, 0, 1000) }, true, 15'000'000'000, {} },
    { "every class at once",
      { .model = "big-model", .tokens = counts(10, 20, 30, 40), .cache_creation_1h = 5 },
      true,
      10 * 3'000'000LL + 20 * 300'000LL + 25 * 3'750'000LL + 5 * 6'000'000LL + 40 * 15'000'000LL,
      {} },
    { "sub-agents on the row's model",
      { .model = "big-model", .subagent_tokens = counts(0, 0, 0, 100) },
      true,
      100 * 15'000'000LL,
      {} },
    { "sub-agents on a model of their own",
      { .model = "big-model",
        .tokens = counts(0, 0, 0, 1),
        .subagent_tokens = counts(0, 0, 0, 100),
        .subagent_model = "small-model" },
      true,
      15'000'000LL + 100 * 5'000'000LL,
      {} },
    { "a class the entry lacks costs nothing",
      { .model = "small-model", .tokens = counts(0, 1000, 1000, 0), .cache_creation_1h = 500 },
      true,
      0,
      {} },
    { "a 1-hour write without a 1-hour price is a write",
      { .model = "tiered-model", .tokens = counts(0, 0, 100, 0), .cache_creation_1h = 100 },
      true,
      0,
      {},
      true },
    { "long-context prices are not applied",
      { .model = "tiered-model", .tokens = counts(300'000, 0, 0, 0) },
      true,
      600'000'000'000,
      {},
      true },
    { "an unknown model is unpriced, not free",
      { .model = "mystery-1", .tokens = counts(100, 20, 30, 7) },
      false,
      0,
      { { "mystery-1", 157 } } },
    { "an empty model is unpriced", { .tokens = counts(5, 0, 0, 5) }, false, 0, { { "", 10 } } },
    { "a row priced, its sub-agents' model not",
      { .model = "big-model",
        .tokens = counts(1, 0, 0, 0),
        .subagent_tokens = counts(9, 0, 0, 1),
        .subagent_model = "mystery-2" },
      true,
      3'000'000,
      { { "mystery-2", 10 } } },
    { "no tokens of an unknown model list nothing", { .model = "mystery-1" }, false, 0, {} },
  };
  for (const CostCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Cost cost = pricing::cost_of(c.input, table());
    EXPECT_EQ(cost.priced(), c.priced);
    EXPECT_EQ(cost.picodollars(), c.picodollars);
    EXPECT_EQ(cost.unpriced(), c.unpriced);
    EXPECT_EQ(cost.base_tier_only(), c.base_tier_only);
  }
}

TEST(Cost, SumsAreExactAndKeepWhatIsUnpriced)
{
  // 0.1 + 0.2 in doubles is not 0.3; in picodollars it is.
  Cost sum;
  // One cache read costs 300'000 picodollars, and a thousand of them make exactly 300'000'000, or
  // $0.0003. Integer sums leave no rounding error to build up over the loop.
  for (int i = 0; i < 1000; ++i) {
    sum.add(pricing::cost_of({ .model = "big-model", .tokens = counts(0, 1, 0, 0) }, table()));
  }
  // Two costs of the same unpriced model merge into one entry, 1 + 2 = 3 tokens, and leave the
  // priced sum as it was.
  sum.add(pricing::cost_of({ .model = "mystery", .tokens = counts(1, 0, 0, 0) }, table()));
  sum.add(pricing::cost_of({ .model = "mystery", .tokens = counts(2, 0, 0, 0) }, table()));
  EXPECT_EQ(sum.picodollars(), 300'000'000);
  EXPECT_EQ(sum.unpriced(), (std::vector<std::pair<std::string, std::int64_t>>{ { "mystery", 3 } }));

  Json out = Json::object();
  pricing::add_cost_json(sum, out);
  EXPECT_EQ(out.dump(), R"({"cost_usd":0.0003,"unpriced":{"mystery":3}})");
  // Without tokens there is neither an amount nor an unpriced model to report, so no key is
  // written; a cost_usd of 0 would read as free.
  Json none = Json::object();
  pricing::add_cost_json(pricing::cost_of({ .model = "mystery" }, table()), none);
  EXPECT_EQ(none.dump(), "{}");
}

TEST(Cost, DollarsAreRoundedOnlyWhenPrinted)
{
  // Half a cent is 5'000'000'000 and rounds up, as $1.235 does to $1.24. A smaller amount that is
  // not zero is shown as <$0.01, which keeps $0.00 for a true zero.
  const std::vector<std::pair<pricing::Picodollars, std::string>> cases = {
    { 0, "$0.00" },
    { 1, "<$0.01" },
    { 4'999'999'999, "<$0.01" },
    { 5'000'000'000, "$0.01" },
    { 1'234'999'999'999, "$1.23" },
    { 1'235'000'000'000, "$1.24" },
    { 1'234'567'000'000'000'000, "$1,234,567.00" },
  };
  for (const auto& [amount, text] : cases) {
    Cost cost;
    cost.add_priced(amount, false);
    EXPECT_EQ(pricing::format_usd(cost), text) << amount;
  }
}
