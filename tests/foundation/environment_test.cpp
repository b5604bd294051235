/*
 * Checks that env returns a variable's exact value, or an empty string when it is unset.
 */
#include "foundation/environment.hpp"
#include "support/environment.hpp"

#include <gtest/gtest.h>

using zelkor_precommit::foundation::env;

TEST(Environment, ValueOrEmpty)
{
  const char* name = "ZELKOR_TEST_ENVIRONMENT_VALUE";
  {
    zelkor_test::ScopedEnv unset(name, std::nullopt);
    EXPECT_EQ(env(name), "");
  }
  // The empty value reads the same as unset.
  for (const std::string value : { "", "x", "a=b c", "ü\n" }) {
    zelkor_test::ScopedEnv set(name, value);
    EXPECT_EQ(env(name), value);
  }
}
