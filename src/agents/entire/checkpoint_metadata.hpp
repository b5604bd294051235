#pragma once

// Composing the checkpoint metadata of the current layout.

#include "host/json.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire {

namespace detail {

// Members that identify the session; the primary session's values win over the root's.
inline constexpr std::array<std::string_view, 5> IDENTITY_KEYS = { "model",
                                                                   "session_id",
                                                                   "agent",
                                                                   "initial_attribution",
                                                                   "turn_id" };

} // namespace detail

// A copy of `root` with the identity members of `session0` (nullptr: absent) laid over it and
// "token_usage" replaced by the token usage resolved from the root and `session_metas` (null
// when nothing resolves). The arguments are not changed.
Json _compose_metadata(const Json& root, const Json* session0, const std::vector<Json>& session_metas);

} // namespace zelkor_precommit::agents::entire
