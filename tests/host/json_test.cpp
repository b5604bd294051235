/*
 * Pins which Json values is_set counts as set, and that assigning to an existing member does not
 * move it.
 */
#include "host/json.hpp"

#include <gtest/gtest.h>

using zelkor_precommit::is_set;
using zelkor_precommit::Json;
using zelkor_precommit::MaybeJson;

TEST(IsSet, EmptyLikeValuesAreNotSet)
{
  const Json not_set[] = { nullptr, false, 0, 0u, 0.0, "", Json::array(), Json::object() };
  for (const auto& value : not_set) {
    SCOPED_TRACE(value.dump());
    EXPECT_FALSE(is_set(value));
  }
  EXPECT_FALSE(is_set(MaybeJson{}));
}

TEST(IsSet, AnyOtherValueIsSet)
{
  // A container counts by its size: one null inside is enough. Text counts by its length, so a
  // single blank is set.
  const Json set[] = { true, -1, 1u, 0.5, " ", Json::array({ nullptr }), Json::object({ { "a", nullptr } }) };
  for (const auto& value : set) {
    SCOPED_TRACE(value.dump());
    EXPECT_TRUE(is_set(value));
  }
}

TEST(OrderedJson, ReplacingAMemberKeepsItsPlace)
{
  Json object = Json::object();
  object["b"] = 1;
  object["a"] = 2;
  object["b"] = 3;
  EXPECT_EQ(object.dump(), R"({"b":3,"a":2})");
}
