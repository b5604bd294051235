#include "agents/entire/read/token_usage.hpp"

#include "host/agents/base.hpp"

namespace zelkor_precommit::agents::entire {

using base::safe_int;
using base::saturating_add;

bool _tu_nonzero(const Json* token_usage)
{
  if (token_usage == nullptr || !token_usage->is_object()) {
    return false;
  }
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
  Json summed = Json::object();
  for (std::size_t i = 0; i < detail::TOKEN_KEYS.size(); ++i) {
    summed[std::string(detail::TOKEN_KEYS[i])] = totals[i];
  }
  return summed;
}

MaybeJson _resolve_tokens(const Json* root_tu, std::span<const Json* const> session_tus)
{
  if (_tu_nonzero(root_tu)) {
    return *root_tu;
  }
  Json summed = _sum_token_usages(session_tus);
  if (_tu_nonzero(&summed)) {
    return summed;
  }
  if (root_tu != nullptr && root_tu->is_object()) {
    return *root_tu;
  }
  return std::nullopt;
}

} // namespace zelkor_precommit::agents::entire
