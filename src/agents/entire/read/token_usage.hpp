#pragma once

// Choosing a checkpoint's token usage: the root aggregate, else the sum over its sessions.

#include "host/json.hpp"

#include <array>
#include <span>
#include <string_view>

namespace zelkor_precommit::agents::entire {

namespace detail {

inline constexpr std::array<std::string_view, 5> TOKEN_KEYS = { "input_tokens",
                                                                "output_tokens",
                                                                "cache_read_tokens",
                                                                "cache_creation_tokens",
                                                                "api_call_count" };

} // namespace detail

// True when `token_usage` is an object with a counted member that converts to a non-zero
// integer. nullptr is absent.
bool _tu_nonzero(const Json* token_usage);

// The five counted members summed over the objects among `token_usages` (others skipped), in
// TOKEN_KEYS order; sums saturate instead of overflowing.
Json _sum_token_usages(std::span<const Json* const> token_usages);

// `root_tu` when it has a non-zero count, else the sessions' sum when that has one, else
// `root_tu` when it is an object, else absent.
MaybeJson _resolve_tokens(const Json* root_tu, std::span<const Json* const> session_tus);

} // namespace zelkor_precommit::agents::entire
