#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelkor_precommit::foundation {

// a + b and a * b clamped to the int64 range.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept;
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) noexcept;

// The integer that `text` spells as an optional "+" or "-" and one or more ASCII digits, and
// nothing else (no blanks), clamped to the int64 range; absent for any other text.
std::optional<std::int64_t> parse_decimal(std::string_view text) noexcept;

} // namespace zelkor_precommit::foundation
