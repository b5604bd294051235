/*
 * Turns token counts into amounts at list prices and writes the result as text or JSON. cost_of
 * sends the main tokens and then any sub-agent tokens through add_part, which looks up the model
 * and either adds an amount or records the tokens as unpriced. Cost collects both kinds side by
 * side, so a total can be partly priced. Amounts stay in integer picodollars, and their sums
 * saturate instead of overflowing.
 */
#include "host/pricing/cost.hpp"

#include "foundation/integer.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zelkor_precommit::pricing {

namespace {

using agents::base::TokenCounts;
using foundation::saturating_add;
using foundation::saturating_mul;

Picodollars times(std::int64_t tokens, const std::optional<Picodollars>& price)
{
  // A negative count is billed as zero, so it cannot lower the total.
  return price ? saturating_mul(std::max<std::int64_t>(tokens, 0), *price) : 0;
}

void add_part(Cost& cost,
              const TokenCounts& tokens,
              std::int64_t cache_creation_1h,
              const std::string& model,
              const PriceTable& table)
{
  const std::int64_t total = saturating_add(tokens.input, tokens.output);
  const ModelPrice* price = table.find(model);
  if (price == nullptr) {
    // An unknown model with no tokens leaves no trace, neither priced nor unpriced.
    if (total != 0) {
      cost.add_unpriced(model, total);
    }
    return;
  }
  const std::int64_t one_hour = std::clamp<std::int64_t>(cache_creation_1h, 0, tokens.cache_creation);
  Picodollars amount = times(tokens.input_uncached, price->input);
  amount = saturating_add(amount, times(tokens.cache_read, price->cache_read));
  // With 1000 cache-creation tokens of which 300 are 1-hour, 700 are billed here and 300 below. A
  // 1-hour figure of 1200 is cut to 1000, leaving 0 here.
  amount = saturating_add(amount, times(tokens.cache_creation - one_hour, price->cache_creation));
  amount = saturating_add(
    amount, times(one_hour, price->cache_creation_1h ? price->cache_creation_1h : price->cache_creation));
  amount = saturating_add(amount, times(tokens.output, price->output));
  // A known model counts as priced even when the amount is 0.
  cost.add_priced(amount, price->tiered);
}

} // namespace

void Cost::add_priced(Picodollars amount, bool tiered)
{
  m_picodollars = saturating_add(m_picodollars, amount);
  m_priced = true;
  m_base_tier_only = m_base_tier_only || tiered;
}

void Cost::add_unpriced(const std::string& model, std::int64_t tokens)
{
  const auto it = std::find_if(
    m_unpriced.begin(), m_unpriced.end(), [&](const auto& entry) { return entry.first == model; });
  if (it == m_unpriced.end()) {
    m_unpriced.emplace_back(model, tokens);
  } else {
    it->second = saturating_add(it->second, tokens);
  }
}

void Cost::add(const Cost& other)
{
  // Calling add_priced for an unpriced cost would set m_priced and turn an absent cost into $0.
  if (other.m_priced) {
    add_priced(other.m_picodollars, other.m_base_tier_only);
  }
  for (const auto& [model, tokens] : other.m_unpriced) {
    add_unpriced(model, tokens);
  }
}

Cost cost_of(const PricingInput& input, const PriceTable& table)
{
  Cost cost;
  add_part(cost, input.tokens, input.cache_creation_1h, input.model, table);
  if (input.subagent_tokens) {
    add_part(cost,
             *input.subagent_tokens,
             0,
             input.subagent_model.empty() ? input.model : input.subagent_model,
             table);
  }
  return cost;
}

std::string format_usd(const Cost& cost)
{
  // Half a cent and more rounds up, in whole picodollars so that no binary fraction decides it.
  constexpr Picodollars k_cent = 10'000'000'000;
  // 1,235,000,000,000 picodollars give 123 cents and a remainder of exactly half a cent, so 124
  // cents.
  const Picodollars cents = cost.picodollars() / k_cent + (cost.picodollars() % k_cent >= k_cent / 2 ? 1 : 0);
  if (cents == 0 && cost.picodollars() > 0) {
    return "<$0.01";
  }
  std::string whole = std::to_string(cents / 100);
  // Works from the right, so an inserted comma never shifts a position still to come: 1234567
  // becomes 1234,567 and then 1,234,567.
  for (std::size_t i = whole.size(); i > 3; i -= 3) {
    whole.insert(i - 3, ",");
  }
  return fmt::format("${}.{:02}", whole, cents % 100);
}

void add_cost_json(const Cost& cost, Json& out)
{
  if (cost.priced()) {
    out["cost_usd"] = cost.usd();
  }
  if (!cost.unpriced().empty()) {
    Json unpriced = Json::object();
    for (const auto& [model, tokens] : cost.unpriced()) {
      unpriced[model] = tokens;
    }
    out["unpriced"] = std::move(unpriced);
  }
}

} // namespace zelkor_precommit::pricing
