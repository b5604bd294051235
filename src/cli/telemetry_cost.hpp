#pragma once

// The Cost line of `zelkor telemetry`'s summary.

#include "host/pricing/cost.hpp"
#include "host/pricing/price_table.hpp"

#include <string>
#include <vector>

namespace zelkor_precommit::cli {

// What the summary's Cost line says of `rows` at `prices`: "≈ $1.23 at list prices (an
// estimate, not a bill)", then what is unpriced ("; unpriced: gpt-x 1,234 tokens") and that
// long-context prices were not applied; "unpriced: ..." alone when nothing is priced; "" when
// there are no tokens at all.
std::string cost_text(const std::vector<pricing::PricingInput>& rows, const pricing::PriceTable& prices);

} // namespace zelkor_precommit::cli
