#include "cli/telemetry_cost.hpp"

#include "cli/telemetry_chart.hpp"
#include "host/terminal.hpp"

#include <fmt/format.h>

namespace zelkor_precommit::cli {

std::string cost_text(const std::vector<pricing::PricingInput>& rows, const pricing::PriceTable& prices)
{
  pricing::Cost cost;
  for (const auto& row : rows) {
    cost.add(pricing::cost_of(row, prices));
  }
  std::string text;
  if (cost.priced()) {
    text = fmt::format("≈ {} at list prices (an estimate, not a bill)", pricing::format_usd(cost));
  }
  if (!cost.unpriced().empty()) {
    std::string list;
    for (const auto& [model, tokens] : cost.unpriced()) {
      list += fmt::format("{}{} {} tokens",
                          list.empty() ? "" : ", ",
                          model.empty() ? std::string("unknown model") : terminal::printable(model),
                          thousands(tokens));
    }
    text += (text.empty() ? "unpriced: " : "; unpriced: ") + list;
  }
  if (cost.base_tier_only()) {
    text += "; long-context prices not applied";
  }
  return text;
}

} // namespace zelkor_precommit::cli
