/*
 * Reads "token_usage" objects into typed counts, and separately picks which usage stands for a
 * whole checkpoint. The choice works on the JSON itself: the root's usage is tested for a non-zero
 * count first, and the sessions are summed only when it has none. Both paths convert numbers with
 * safe_int, and additions saturate.
 */
#include "agents/entire/read/token_usage.hpp"

namespace zelkor_precommit::agents::entire {

using base::safe_int;
using base::saturating_add;

namespace detail {

namespace {

UsageCounts usage_counts(const Json& usage)
{
  const Json* model = find_member(usage, "model");
  return { .input_tokens = safe_int(find_member(usage, "input_tokens")),
           .cache_creation_tokens = safe_int(find_member(usage, "cache_creation_tokens")),
           .cache_read_tokens = safe_int(find_member(usage, "cache_read_tokens")),
           .output_tokens = safe_int(find_member(usage, "output_tokens")),
           .cache_creation_1h_tokens = safe_int(find_member(usage, "cache_creation_1h_tokens")),
           .api_call_count = safe_int(find_member(usage, "api_call_count")),
           .model = model != nullptr && model->is_string() ? model->get<std::string>() : std::string() };
}

} // namespace

std::optional<TokenUsage> read_token_usage(const Json* token_usage)
{
  if (token_usage == nullptr || !token_usage->is_object()) {
    return std::nullopt;
  }
  TokenUsage usage{ .counts = usage_counts(*token_usage), .subagent = std::nullopt };
  // An empty object counts as absent. Only this level is read: "subagent_tokens" nested inside it
  // is ignored.
  if (const Json* sub = find_member(*token_usage, "subagent_tokens");
      sub != nullptr && sub->is_object() && !sub->empty()) {
    usage.subagent = usage_counts(*sub);
  }
  return usage;
}

base::TokenCounts token_counts(const UsageCounts& usage) noexcept
{
  // With 10 uncached, 20 cache creation and 70 cache read tokens, input is 100 and input_uncached
  // stays 10. The 1h count is left out because cache creation already includes it.
  return { .input = saturating_add(saturating_add(usage.input_tokens, usage.cache_creation_tokens),
                                   usage.cache_read_tokens),
           .output = usage.output_tokens,
           .cache_read = usage.cache_read_tokens,
           .cache_creation = usage.cache_creation_tokens,
           .input_uncached = usage.input_tokens };
}

} // namespace detail

bool _tu_nonzero(const Json* token_usage)
{
  if (token_usage == nullptr || !token_usage->is_object()) {
    return false;
  }
  // Other members don't count: an object holding only "cache_creation_1h_tokens" is zero here.
  for (const auto key : detail::TOKEN_KEYS) {
    if (safe_int(find_member(*token_usage, key)) != 0) {
      return true;
    }
  }
  return false;
}

Json _sum_token_usages(std::span<const Json* const> token_usages)
{
  std::array<std::int64_t, detail::TOKEN_KEYS.size()> totals{};
  for (const Json* usage : token_usages) {
    if (usage == nullptr || !usage->is_object()) {
      continue;
    }
    for (std::size_t i = 0; i < detail::TOKEN_KEYS.size(); ++i) {
      totals[i] = saturating_add(totals[i], safe_int(find_member(*usage, detail::TOKEN_KEYS[i])));
    }
  }
  // All five keys are written, even when nothing was summed.
  Json summed = Json::object();
  for (std::size_t i = 0; i < detail::TOKEN_KEYS.size(); ++i) {
    summed[std::string(detail::TOKEN_KEYS[i])] = totals[i];
  }
  return summed;
}

MaybeJson _resolve_tokens(const Json* root_tu, std::span<const Json* const> session_tus)
{
  // One non-zero count makes the root win whole, with its other members kept; nothing is mixed in
  // from sessions. With an all-zero root and sessions of 30 and 12 output tokens, the sum's 42 is
  // used.
  if (_tu_nonzero(root_tu)) {
    return *root_tu;
  }
  Json summed = _sum_token_usages(session_tus);
  if (_tu_nonzero(&summed)) {
    return summed;
  }
  // An all-zero root is still returned, so recorded zeros differ from no usage at all.
  if (root_tu != nullptr && root_tu->is_object()) {
    return *root_tu;
  }
  return std::nullopt;
}

} // namespace zelkor_precommit::agents::entire
