#pragma once

// A small price table whose figures are easy to work out by hand in picodollars: a model with
// every class and a 1-hour write price, one with input and output only, and one with a
// long-context tier.

#include "host/pricing/price_table.hpp"

namespace zelkor_test {

inline constexpr const char* k_test_price_table = R"({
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

inline const zelkor_precommit::pricing::PriceTable& test_prices()
{
  static const auto parsed = zelkor_precommit::pricing::PriceTable::parse(k_test_price_table, "test");
  return parsed;
}

} // namespace zelkor_test
