#pragma once

// Choosing a checkpoint's token usage: the root aggregate, else the sum over its sessions.

#include "host/agents/base.hpp"
#include "host/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelkor_precommit::agents::entire {

namespace detail {

inline constexpr std::array<std::string_view, 5> TOKEN_KEYS = { "input_tokens",
                                                                "output_tokens",
                                                                "cache_read_tokens",
                                                                "cache_creation_tokens",
                                                                "api_call_count" };

// The counts of a "token_usage" object (or of its "subagent_tokens") as written, each read as
// base::safe_int reads it, and its "model" ("" unless a string).
struct UsageCounts
{
  std::int64_t input_tokens = 0; // uncached input
  std::int64_t cache_creation_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_creation_1h_tokens = 0; // a subset of cache_creation, where recorded
  std::int64_t api_call_count = 0;
  std::string model;

  bool operator==(const UsageCounts&) const = default;
};

struct TokenUsage
{
  UsageCounts counts;
  std::optional<UsageCounts> subagent; // "subagent_tokens" when a non-empty object

  bool operator==(const TokenUsage&) const = default;
};

// `token_usage` read into types; absent unless it is an object (nullptr: absent).
std::optional<TokenUsage> read_token_usage(const Json* token_usage);

// The five counts of a record; "input" is the total input, cached tokens included.
base::TokenCounts token_counts(const UsageCounts& usage) noexcept;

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
