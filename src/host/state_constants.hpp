#pragma once

#include <array>
#include <string_view>

namespace zelkor_precommit::utils::state_constants {

// Record sections of a state snapshot, in the order a snapshot delta lists them.
inline constexpr std::array<std::string_view, 6> RECORD_SECTIONS = { "rules",    "findings", "specs",
                                                                     "memories", "skills",   "attestations" };

} // namespace zelkor_precommit::utils::state_constants
