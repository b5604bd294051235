// The price table: model-name matching, files that add to it, and files refused.

#include "host/pricing/price_table.hpp"
#include "support/environment.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"
#include "support/test_prices.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using pricing::PriceTable;

// The pairs show which differences a lookup bridges: a "[1m]" suffix, a dot for a dash in the
// version, provider prefixes up to the last slash, and a trailing date. An entry that carries the
// date itself wins over the undated one, as claude-opus-4-7-20260416 shows.
TEST(PriceTable, NamesAsRealDataWritesThem)
{
  const PriceTable built_in = PriceTable::built_in();
  // The date belongs to the built-in data and has to be changed here, and in the description
  // further down, whenever that data is given a new one.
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
    // Checked first because two failed lookups would both be null and compare equal below.
    ASSERT_NE(built_in.find(model), nullptr);
    // Compares addresses, so both names must lead to the very same entry and not merely to equal
    // prices.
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
    // The near misses matter most: an unclosed "[1m", a number too short for a date, and a date
    // with a letter behind it are not stripped.
    EXPECT_EQ(built_in.find(model), nullptr) << model;
  }
}

TEST(PriceTable, AFileAddsOrReplacesWholeEntries)
{
  zelkor_test::TempDir dir;
  const auto file = dir.path() / "prices.json";
  zelkor_test::write_text(file, R"({"big-model": {"output_cost_per_token": 1e-06},
                                    "gpt-5.4": {"input_cost_per_token": 1.23456789e-09}})");
  PriceTable overlaid = zelkor_test::test_prices();
  // The overlay changes the table in place, so it is applied to a local one.
  overlaid.overlay(PriceTable::parse(zelkor_test::read_text(file), "test"));
  const auto* replaced = overlaid.find("big-model");
  ASSERT_NE(replaced, nullptr);
  // Prices are held in picodollars per token: 1e-06 dollars times 10^12 is 1,000,000.
  EXPECT_EQ(replaced->output, 1'000'000);
  EXPECT_FALSE(replaced->input); // the whole entry is replaced, not merged
  ASSERT_NE(overlaid.find("gpt-5-4"), nullptr);
  // 1.23456789e-09 dollars are 1234.56789 picodollars, rounded to 1235.
  EXPECT_EQ(overlaid.find("gpt-5-4")->input, 1235); // kept to whole picodollars
  EXPECT_NE(overlaid.find("small-model"), nullptr);
  // The file states no date, so the date of the table beneath it stays.
  EXPECT_EQ(overlaid.synced(), "2026-01-02");

  // --prices wins over $ZELKOR_PRICES, which adds to the built-in table.
  const auto other = dir.path() / "other.json";
  zelkor_test::write_text(other, R"({"own-model": {"input_cost_per_token": 1e-06}})");
  // Remains set until the end of the test, so the later load with an option runs against it.
  zelkor_test::ScopedEnv env(pricing::PRICES_ENV, other.string());
  const auto from_env = pricing::load_run_prices(std::nullopt);
  EXPECT_NE(from_env.table.find("own-model"), nullptr);
  EXPECT_NE(from_env.table.find("gpt-5.4"), nullptr);
  EXPECT_EQ(pricing::describe_prices(from_env),
            "built-in table of 2026-07-24, with " + other.string() + " added");
  const auto from_option = pricing::load_run_prices(file.string());
  // The model exists only in the file named by the variable. Its absence shows that the option
  // replaces that file instead of adding to it.
  EXPECT_EQ(from_option.table.find("own-model"), nullptr);
  EXPECT_EQ(from_option.table.find("gpt-5.4")->input, 1235);
  EXPECT_EQ(from_option.added, file);
}

// One bad entry makes the whole load throw. The message names the file, how it was given and the
// exact fault, so each case is checked against the full text.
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
    EXPECT_THROW_MSG(pricing::load_run_prices(file.string()), std::runtime_error, origin + why);
  }
  zelkor_test::write_text(file, "{\"m\": ");
  // Text that breaks off inside an object throws the same type; its wording is not pinned down.
  EXPECT_THROW(pricing::load_run_prices(file.string()), std::runtime_error);
  const auto missing = dir.path() / "missing.json";
  zelkor_test::ScopedEnv env(pricing::PRICES_ENV, missing.string());
  // With no option the path comes from the variable, and the message must blame ZELKOR_PRICES
  // instead of --prices.
  EXPECT_THROW_MSG(pricing::load_run_prices(std::nullopt),
                   std::runtime_error,
                   "the price table " + missing.string() +
                     " (ZELKOR_PRICES) cannot be used: there is no such file");
}
