/*
 * Pins down the integer helpers at the edges of the 64-bit signed range: text that is no plain
 * decimal yields an empty optional, and results out of range stop at the nearest end.
 */
#include "foundation/integer.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace foundation = zelkor_precommit::foundation;

namespace {

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();

} // namespace

TEST(Integer, ParseDecimalTakesSignAndDigitsOnlyAndClamps)
{
  // One past the maximum, 9223372036854775808, clamps to k_max, while the same digits with a minus
  // sign are exactly k_min.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
    { "0", 0 },
    { "+42", 42 },
    { "-7", -7 },
    { "007", 7 },
    { "9223372036854775807", k_max },
    { "9223372036854775808", k_max },
    { "-9223372036854775808", k_min },
    { "-99999999999999999999999", k_min },
    { "", std::nullopt },
    { "-", std::nullopt },
    { " 1", std::nullopt },
    { "1 ", std::nullopt },
    { "1.5", std::nullopt },
    { "0x10", std::nullopt },
    { "--1", std::nullopt },
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(foundation::parse_decimal(text), expected);
  }
}

TEST(Integer, SaturatingArithmeticClampsAtBothEnds)
{
  EXPECT_EQ(foundation::saturating_add(k_max, 1), k_max);
  EXPECT_EQ(foundation::saturating_add(k_min, -1), k_min);
  // Opposite extremes do not overflow: the minimum is one further from zero than the maximum, so
  // the sum is -1.
  EXPECT_EQ(foundation::saturating_add(k_max, k_min), -1);
  EXPECT_EQ(foundation::saturating_mul(k_max / 2, 3), k_max);
  // The positive counterpart of k_min is k_max + 1, which does not fit, so even a multiplication
  // by -1 has to clamp.
  EXPECT_EQ(foundation::saturating_mul(k_min, -1), k_max);
  EXPECT_EQ(foundation::saturating_mul(k_max, -2), k_min);
  EXPECT_EQ(foundation::saturating_mul(-4, 5), -20);
}
