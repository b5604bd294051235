/*
 * Two text helpers are checked against tables of inputs and expected strings: thousands, which
 * puts commas into a signed 64-bit count, and fit, which shortens UTF-8 text to a number of
 * columns. Both tests loop over their table and name the failing input in the output, so covering
 * another edge case takes one more row.
 */
#include "cli/telemetry_chart.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>

using zelkor_precommit::cli::fit;
using zelkor_precommit::cli::thousands;

TEST(TelemetryChart, ThousandsGroupsEveryThreeDigits)
{
  struct Case
  {
    std::int64_t value;
    std::string text;
  };
  // The limits matter most here: the minimum has no positive counterpart in std::int64_t, so
  // negating it before formatting would overflow.
  const Case cases[] = {
    { 0, "0" },
    { 999, "999" },
    { 1000, "1,000" },
    { 1234567, "1,234,567" },
    { -1000, "-1,000" },
    { -999, "-999" },
    { std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807" },
    { std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808" },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thousands(c.value), c.text) << c.value;
  }
}

// Columns are code points: a cut never splits a character, and the ellipsis takes one column.
TEST(TelemetryChart, FitCutsToTheWidthWithAnEllipsis)
{
  struct Case
  {
    std::string text;
    std::size_t width;
    std::string fitted;
  };
  const Case cases[] = {
    { "abcdef", 4, "abc…" },
    { "abcdef", 6, "abcdef" },
    { "", 3, "" },
    { "h\xc3\xa9llo w\xc3\xb6rld", 5, "h\xc3\xa9ll…" },
    { "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 2, "\xf0\x9f\x98\x80…" },
    { "abc", 1, "…" },
    // No width at all: nothing to fit to.
    { "abc", 0, "abc" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
    EXPECT_EQ(fit(c.text, c.width), c.fitted);
  }
}
