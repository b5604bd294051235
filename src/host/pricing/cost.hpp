#pragma once

// What a piece of agent work costs at list prices.

#include "host/agents/base.hpp"
#include "host/json.hpp"
#include "host/pricing/price_table.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelkor_precommit::pricing {

// The figures of one piece of work as the data records them.
struct PricingInput
{
  std::string model; // "" when the data names none
  agents::base::TokenCounts tokens;
  // The 1-hour subset of tokens.cache_creation; the rest are 5-minute writes.
  std::int64_t cache_creation_1h = 0;
  std::optional<agents::base::TokenCounts> subagent_tokens;
  std::string subagent_model; // "" : the sub-agents ran on `model`
};

// A list-price estimate: the cost of the priced parts, and the tokens of those left out, by
// model. Sums are exact (whole picodollars, saturating); rounding happens only when printed.
class Cost
{
public:
  void add(const Cost& other);

  // True when some part was priced; a cost of nothing priced is absent, never $0.
  bool priced() const noexcept { return m_priced; }
  Picodollars picodollars() const noexcept { return m_picodollars; }
  double usd() const noexcept { return static_cast<double>(m_picodollars) / 1e12; }
  // Model -> tokens (input, cached included, plus output) that no price covers, in first-seen order.
  const std::vector<std::pair<std::string, std::int64_t>>& unpriced() const noexcept { return m_unpriced; }
  // Some priced model has long-context prices, which were not applied.
  bool base_tier_only() const noexcept { return m_base_tier_only; }

  void add_priced(Picodollars amount, bool tiered);
  void add_unpriced(const std::string& model, std::int64_t tokens);

private:
  Picodollars m_picodollars = 0;
  bool m_priced = false;
  bool m_base_tier_only = false;
  std::vector<std::pair<std::string, std::int64_t>> m_unpriced;
};

// The cost of `input` at `table`'s prices: uncached input × input price + cache reads × cache-read
// price + 5-minute writes × cache-write price + 1-hour writes × the 1-hour price (else the
// cache-write price) + output × output price; sub-agent tokens (they have no 1-hour subset) the
// same way at the sub-agent model's prices when named, else at `model`'s. A class without a
// price costs nothing; a model the table cannot price is listed as unpriced with its tokens.
Cost cost_of(const PricingInput& input, const PriceTable& table);

// "$1.23" (two decimals; "<$0.01" for a priced amount below a cent).
std::string format_usd(const Cost& cost);

// {"cost_usd": X} when something was priced and {"unpriced": {MODEL: TOKENS}} when something was
// not, merged into `out`.
void add_cost_json(const Cost& cost, Json& out);

} // namespace zelkor_precommit::pricing
