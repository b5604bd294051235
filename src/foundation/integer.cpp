/*
 * Does int64 arithmetic and decimal parsing that stop at the range limits instead of overflowing.
 */
#include "foundation/integer.hpp"

#include <limits>

namespace zelkor_precommit::foundation {

namespace {

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();

} // namespace

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept
{
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Only operands of the same sign can overflow a sum, so b alone tells the direction.
    return b > 0 ? k_max : k_min;
  }
  return sum;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) noexcept
{
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    // Overflow rules out a zero operand, so the signs decide.
    return (a < 0) != (b < 0) ? k_min : k_max;
  }
  return product;
}

std::optional<std::int64_t> parse_decimal(std::string_view text) noexcept
{
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // Accumulate toward the sign so that INT64_MIN is reachable; clamp once out of range.
  std::int64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const int digit = c - '0';
    if (negative) {
      result = result < (k_min + digit) / 10 ? k_min : result * 10 - digit;
    } else {
      // For 9223372036854775808 the last digit 8 gives a bound of 922337203685477579, below the
      // 922337203685477580 read so far, so the result clamps; a last 7 would fit. Once clamped it
      // stays so, yet later characters are still checked.
      result = result > (k_max - digit) / 10 ? k_max : result * 10 + digit;
    }
  }
  return result;
}

} // namespace zelkor_precommit::foundation
