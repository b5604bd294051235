#pragma once

// List prices of models, in the field names of the widely used LiteLLM table (US dollars per
// token): the table built into zelkor, and a file that adds or replaces entries for one run.

#include "host/json.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::pricing {

// Prices are kept in picodollars (1e-12 US dollars) per token: every price of the built-in table
// is a whole number of them, so costs are exact integer sums; a finer price in a file is rounded
// to the nearest picodollar.
using Picodollars = std::int64_t;

// One model's prices; a class the entry lacks is billed nothing for that model.
struct ModelPrice
{
  std::optional<Picodollars> input;             // input_cost_per_token (uncached input)
  std::optional<Picodollars> output;            // output_cost_per_token
  std::optional<Picodollars> cache_read;        // cache_read_input_token_cost
  std::optional<Picodollars> cache_creation;    // cache_creation_input_token_cost (5-minute)
  std::optional<Picodollars> cache_creation_1h; // cache_creation_input_token_cost_above_1hr
  // The entry has prices above a context size (`..._above_200k_tokens`); they are decided per
  // call, which the recorded figures cannot show, so only the base tier is used.
  bool tiered = false;
};

// The environment variable naming a price file for the run.
inline constexpr const char* PRICES_ENV = "ZELKOR_PRICES";

class PriceTable
{
public:
  // The table built into zelkor, and its `_synced` date (which reads nothing).
  static PriceTable built_in();
  static std::string_view built_in_synced();

  // Reads a table from JSON `text`: an object of model name -> object of prices; members whose
  // name begins with "_" are notes. Throws std::runtime_error naming `origin` when the text is
  // not such a table or a price is negative or not a number.
  static PriceTable parse(std::string_view text, const std::string& origin);

  // Adds `other`'s entries, each replacing a whole entry of the same name.
  void overlay(const PriceTable& other);

  // The entry that prices `model` as the data writes it: the exact name, else the first of its
  // normal forms that the table holds (a suffix in brackets dropped ("[1m]"), a provider prefix
  // dropped ("anthropic/"), dots for dashes in the version or the other way round, a date
  // ("-20250514", "-2025-05-14") dropped). Never a loose prefix: "gpt-5" does not price
  // "gpt-5-mini". Absent for an empty or unknown name.
  const ModelPrice* find(std::string_view model) const;

  // The table's `_synced` date ("" when it has none).
  const std::string& synced() const noexcept { return m_synced; }
  std::size_t size() const noexcept { return m_prices.size(); }

private:
  std::map<std::string, ModelPrice, std::less<>> m_prices;
  std::string m_synced;
};

// The prices of one run: the built-in table, overlaid with the file `prices_option` names, else
// with the one $ZELKOR_PRICES names. Throws std::runtime_error (one line naming the file) when
// that file cannot be read or is not a price table.
struct RunPrices
{
  PriceTable table;
  std::optional<std::filesystem::path> added; // the file that was added, if any
};
RunPrices load_run_prices(const std::optional<std::string>& prices_option);

// "built-in table of 2026-07-24" or "built-in table of 2026-07-24, with FILE added".
std::string describe_prices(const RunPrices& prices);

} // namespace zelkor_precommit::pricing
