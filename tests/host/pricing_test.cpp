// The price table and list-price costs, against figures worked out by hand in picodollars.

#include "host/pricing/cost.hpp"
#include "host/pricing/price_table.hpp"
#include "support/environment.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using agents::base::TokenCounts;
using pricing::Cost;
using pricing::PriceTable;
using pricing::PricingInput;

namespace {

// Each model covers a different gap: big-model has a price for each class the tests use,
// small-model has none for the cache, and tiered-model adds a higher input price above 200k
// tokens. Keys with a leading underscore describe the table itself, and fields that are no prices,
// such as max_input_tokens, do not stop it from loading.
const char* const k_table = R"({
  "_about": "test prices",
  "_synced": "2026-01-02",
  "big-model": {"litellm_provider": "anthropic", "max_input_tokens": 200000,
                "input_cost_per_token": 3e-06, "output_cost_per_token": 1.5e-05,
                "cache_read_input_token_cost": 3e-07, "cache_creation_input_token_cost": 3.75e-06,
                "cache_creation_input_token_cost_above_1hr": 6e-06},
  "small-model": {"input_cost_per_token": 1e-06, "output_cost_per_token": 5e-06},
  "tiered-model": {"input_cost_per_token": 2e-06, "input_cost_per_token_above_200k_tokens": 4e-06,
                   "output_cost_per_token": 8e-06}
})";

// Parsed on the first call and then shared by the tests, so it is handed out as const. A test that
// wants other prices has to copy it.
const PriceTable& table()
{
  static const PriceTable parsed = PriceTable::parse(k_table, "test");
  return parsed;
}

// Input is the total: uncached, cache reads and cache writes together.
TokenCounts counts(std::int64_t uncached, std::int64_t read, std::int64_t write, std::int64_t output)
{
  // For example, counts(10, 20, 30, 40) gives an input of 60, made up of 10 uncached, 20 read and
  // 30 written, and an output of 40.
  return { .input = uncached + read + write,
           .output = output,
           .cache_read = read,
           .cache_creation = write,
           .input_uncached = uncached };
}

// One row of the cost test: an input with the four things a cost reports about it.
struct CostCase
{
  const char* name;
  PricingInput input;
  // Separates a cost of zero from an unknown one. Cache reads on small-model are priced at 0,
  // while tokens of a model the table lacks are not priced, although the amount is 0 in both
  // cases.
  bool priced;
  pricing::Picodollars picodollars;
  // Model names with the number of their tokens that could not be priced.
  std::vector<std::pair<std::string, std::int64_t>> unpriced;
  // Expected to be true where the entry has a long-context price that the cost leaves out.
  bool base_tier_only = false;
};

} // namespace

// The expected amounts are prices per token in picodollars times tokens: 3e-06 dollars are
// 3,000,000 picodollars, so 1000 uncached tokens cost 3,000,000,000. Of 1000 writes with 400
// marked as 1-hour, 600 are charged at 3,750,000 and 400 at 6,000,000, 4,650,000,000 together.
// Adding the marked ones on top of the 1000 would charge them twice.
TEST(Cost, EachClassAndEachRuleAtItsPrice)
{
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
    // Sub-agent tokens use the row's model unless they name their own, and the two are looked up
    // separately. That is how one row can be priced while its sub-agents' 9 + 1 tokens are listed
    // as unpriced.
    const Cost cost = pricing::cost_of(c.input, table());
    EXPECT_EQ(cost.priced(), c.priced);
    EXPECT_EQ(cost.picodollars(), c.picodollars);
    // The count covers the input total plus the output: for mystery-1 that is 100 + 20 + 30 + 7 =
    // 157. Cached tokens are already part of the input and must not be counted again.
    EXPECT_EQ(cost.unpriced(), c.unpriced);
    // The flag depends on the entry and not on the size of the request: tiered-model sets it for
    // 100 tokens as well as for 300,000. The latter cost 300,000 times 2,000,000, the base price,
    // and not double that.
    EXPECT_EQ(cost.base_tier_only(), c.base_tier_only);
  }
}

// Adds up many tiny costs, where a running sum in floating point could drift, and checks that
// unpriced tokens survive the adding.
TEST(Cost, SumsAreExactAndKeepWhatIsUnpriced)
{
  // 0.1 + 0.2 in doubles is not 0.3; in picodollars it is.
  Cost sum;
  for (int i = 0; i < 1000; ++i) {
    // One cache read costs 300,000 picodollars, so a thousand of them make exactly 300,000,000, or
    // 0.0003 dollars.
    sum.add(pricing::cost_of({ .model = "big-model", .tokens = counts(0, 1, 0, 0) }, table()));
  }
  sum.add(pricing::cost_of({ .model = "mystery", .tokens = counts(1, 0, 0, 0) }, table()));
  // The same unknown model a second time: its tokens are merged into one entry, 1 + 2 = 3, instead
  // of being listed twice.
  sum.add(pricing::cost_of({ .model = "mystery", .tokens = counts(2, 0, 0, 0) }, table()));
  EXPECT_EQ(sum.picodollars(), 300'000'000);
  EXPECT_EQ(sum.unpriced(), (std::vector<std::pair<std::string, std::int64_t>>{ { "mystery", 3 } }));

  Json out = Json::object();
  // Dollars appear only at this point, and the unpriced tokens are written beside the sum so that
  // a reader can tell it is incomplete.
  pricing::add_cost_json(sum, out);
  EXPECT_EQ(out.dump(), R"({"cost_usd":0.0003,"unpriced":{"mystery":3}})");
  Json none = Json::object();
  pricing::add_cost_json(pricing::cost_of({ .model = "mystery" }, table()), none);
  // With nothing priced and nothing unpriced no member is added. A cost of 0 would claim that the
  // model is free.
  EXPECT_EQ(none.dump(), "{}");
}

// A cent is 10,000,000,000 picodollars, and half a cent rounds up: 5,000,000,000 prints as $0.01,
// one picodollar less does not. An amount above zero that would round to nothing prints as
// "<$0.01", which keeps it distinct from a true zero. Likewise 1.235 dollars become $1.24, while
// anything just below stays at $1.23.
TEST(Cost, DollarsAreRoundedOnlyWhenPrinted)
{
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
    // The amount is put in directly, without a table or tokens, so that only the printing is
    // tested.
    cost.add_priced(amount, false);
    EXPECT_EQ(pricing::format_usd(cost), text) << amount;
  }
}

// Looks names up in the built-in table instead of the small one above, because the spellings to be
// matched belong to real models. Both a missing match and a wrong one would distort costs: the
// first leaves tokens unpriced, the second charges another model's rates.
TEST(PriceTable, NamesAsRealDataWritesThem)
{
  const PriceTable built_in = PriceTable::built_in();
  // Ties the test to the built-in data: a new date there must be entered here too.
  EXPECT_EQ(built_in.synced(), "2026-07-24");
  EXPECT_EQ(PriceTable::built_in_synced(), "2026-07-24");
  const std::vector<std::pair<std::string, std::string>> matches = {
    { "gpt-5.3-codex-spark", "gpt-5.3-codex-spark" },
    { "claude-opus-4-7[1m]", "claude-opus-4-7" },
    { "claude-opus-4.8", "claude-opus-4-8" },
    { "gpt-5-4", "gpt-5.4" },
    { "anthropic/claude-opus-4-8", "claude-opus-4-8" },
    { "openrouter/openai/gpt-5.4[1m]", "gpt-5.4" },
    { "claude-sonnet-4-6-20260301", "claude-sonnet-4-6" },
    { "claude-opus-4-7-20260416", "claude-opus-4-7-20260416" },
    { "gpt-5.4-2026-09-09", "gpt-5.4" },
    { "claude-opus-4.6-20260205", "claude-opus-4-6-20260205" },
  };
  for (const auto& [model, entry] : matches) {
    SCOPED_TRACE(model);
    // Stops at a name that is not found; otherwise null on both sides would pass as a match.
    ASSERT_NE(built_in.find(model), nullptr);
    // The same address means the same entry, which is stricter than equal prices.
    EXPECT_EQ(built_in.find(model), built_in.find(entry));
  }
  // Never a loose prefix, which would borrow another model's rates.
  for (const char* model : { "",
                             "gpt-5.6-nova",
                             "gpt-5.4-mini-fast",
                             "claude-opus",
                             "claude-opus-4",
                             "gpt",
                             "gpt-5.4[1m",
                             "gpt-5.4-123",
                             "gpt-5.4-19990101x",
                             "anthropic/" }) {
    // "claude-opus-4" is the beginning of several entries and "gpt-5.4-mini-fast" goes on after a
    // known name. Neither may match, and "anthropic/" leaves no name at all once the prefix is
    // gone.
    EXPECT_EQ(built_in.find(model), nullptr) << model;
  }
}

// Follows a price file through both of its uses, first laid over a table by hand and then loaded
// as a run would load it, from the variable or from the option.
TEST(PriceTable, AFileAddsOrReplacesWholeEntries)
{
  zelkor_test::TempDir dir;
  const auto file = dir.path() / "prices.json";
  zelkor_test::write_text(file, R"({"big-model": {"output_cost_per_token": 1e-06},
                                    "gpt-5.4": {"input_cost_per_token": 1.23456789e-09}})");
  // A copy, since the overlay changes the table it is called on and the shared one has to keep its
  // prices for the other tests.
  PriceTable overlaid = table();
  overlaid.overlay(PriceTable::parse(zelkor_test::read_text(file), "test"));
  const auto* replaced = overlaid.find("big-model");
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->output, 1'000'000);
  // The file gives only an output price, so the former input price of 3e-06 must be gone.
  EXPECT_FALSE(replaced->input); // the whole entry is replaced, not merged
  ASSERT_NE(overlaid.find("gpt-5-4"), nullptr);
  // The lookup uses the dashed spelling although the file wrote "gpt-5.4", so added entries are
  // matched by the same rules as the others.
  EXPECT_EQ(overlaid.find("gpt-5-4")->input, 1235); // kept to whole picodollars
  EXPECT_NE(overlaid.find("small-model"), nullptr);
  EXPECT_EQ(overlaid.synced(), "2026-01-02");

  // --prices wins over $ZELKOR_PRICES, which adds to the built-in table.
  const auto other = dir.path() / "other.json";
  zelkor_test::write_text(other, R"({"own-model": {"input_cost_per_token": 1e-06}})");
  // Restored when the test ends. Until then both ways of naming a file are in play, which the
  // check of their precedence needs.
  zelkor_test::ScopedEnv env(pricing::PRICES_ENV, other.string());
  const auto from_env = pricing::load_run_prices(std::nullopt);
  EXPECT_NE(from_env.table.find("own-model"), nullptr);
  // The variable's file does not contain this model, so finding it proves that the built-in table
  // lies underneath.
  EXPECT_NE(from_env.table.find("gpt-5.4"), nullptr);
  EXPECT_EQ(pricing::describe_prices(from_env),
            "built-in table of 2026-07-24, with " + other.string() + " added");
  const auto from_option = pricing::load_run_prices(file.string());
  EXPECT_EQ(from_option.table.find("own-model"), nullptr);
  // The option's file replaces the built-in entry of the same name, with its price rounded from
  // 1234.56789.
  EXPECT_EQ(from_option.table.find("gpt-5.4")->input, 1235);
  EXPECT_EQ(from_option.added, file);
}

// Each case has one fault, from a wrong outer type to a price of the wrong sign, type or size. A
// null price is refused as well and is not taken for a missing one.
TEST(PriceTable, AFileThatIsNoPriceTableIsRefusedWhole)
{
  zelkor_test::TempDir dir;
  const auto file = dir.path() / "p.json";
  const std::string origin = "the price table " + file.string() + " (--prices) cannot be used: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
    { "[1, 2]", "it is not a JSON object of models and their prices" },
    { R"({"m": 3e-06})", "the entry of m is not an object of prices" },
    { R"({"m": {"input_cost_per_token": -1e-06}})", "m's input_cost_per_token is negative" },
    { R"({"m": {"output_cost_per_token": "0.01"}})", "m's output_cost_per_token is not a number" },
    { R"({"m": {"cache_read_input_token_cost": null}})", "m's cache_read_input_token_cost is not a number" },
    { R"({"m": {"input_cost_per_token": 1e300}})", "m's input_cost_per_token is beyond any real price" },
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    zelkor_test::write_text(file, text);
    // Compares the complete message, with the path and "(--prices)" in front, since that is what
    // tells a user which file to mend.
    EXPECT_THROW_MSG(pricing::load_run_prices(file.string()), std::runtime_error, origin + why);
  }
  zelkor_test::write_text(file, "{\"m\": ");
  // Broken JSON has to surface as a runtime_error too, so a caller needs only one kind of handler.
  EXPECT_THROW(pricing::load_run_prices(file.string()), std::runtime_error);
  const auto missing = dir.path() / "missing.json";
  // Points the variable at a file that was not created. A named file that is missing is an error
  // and does not fall back to the built-in table.
  zelkor_test::ScopedEnv env(pricing::PRICES_ENV, missing.string());
  EXPECT_THROW_MSG(pricing::load_run_prices(std::nullopt),
                   std::runtime_error,
                   "the price table " + missing.string() +
                     " (ZELKOR_PRICES) cannot be used: there is no such file");
}
