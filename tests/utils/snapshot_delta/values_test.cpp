/*
 * Checks the value rules beneath the delta: when two values are equal, which text a scalar is
 * ordered by, and how two lists are compared as multisets. The rules lean on each other, since
 * list elements are counted by keys that must agree with equality, and what is added or removed
 * comes out in a fixed order.
 */
#include "utils/snapshot_delta/detail.hpp"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using zelkor_precommit::Json;
namespace sd = zelkor_precommit::utils::snapshot_delta;

TEST(ValuesEqual, NumbersCompareExactlyAcrossKinds)
{
  const std::int64_t int_max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t int_min = std::numeric_limits<std::int64_t>::min();
  const std::uint64_t uint_max = std::numeric_limits<std::uint64_t>::max();
  struct Pair
  {
    Json a;
    Json b;
    bool equal;
  };
  // Several pairs would come out wrong after a plain conversion. 9007199254740993 is 2^53 + 1,
  // which rounds to 2^53 as a double; int_max rounds up to 2^63; and -1 cast to unsigned becomes
  // uint_max. NaN equals NaN here, unlike with ==.
  const std::vector<Pair> pairs = {
    { 1, 1.0, true },
    { 1, true, true },
    { 0, false, true },
    { 0.0, -0.0, true },
    { 2, true, false },
    { 1.5, 1, false },
    { std::uint64_t{ 1 } << 63, 0x1p63, true },
    { int_max, 0x1p63, false },
    { int_max, std::uint64_t{ 1 } << 63, false },
    { int_min, -0x1p63, true },
    { int_min, std::uint64_t{ 1 } << 63, false },
    { -1, uint_max, false },
    { uint_max, 0x1p64, false },
    { std::int64_t{ 9007199254740993 }, 9007199254740992.0, false },
    { std::int64_t{ 9007199254740992 }, 9007199254740992.0, true },
    { 1e300, 1e300, true },
    { std::numeric_limits<double>::infinity(), uint_max, false },
    { std::nan(""), std::nan(""), true },
    { "1", 1, false },
    { nullptr, false, false },
    { nullptr, nullptr, true },
    { Json::parse(R"({"a": 1, "b": [1, {"c": null}]})"),
      Json::parse(R"({"b": [true, {"c": null}], "a": 1.0})"),
      true },
    { Json::parse(R"({"a": 1, "b": null})"), Json::parse(R"({"a": 1})"), false },
    { Json::parse(R"({"a": 1, "b": 2})"), Json::parse(R"({"a": 1, "c": 2})"), false },
    { Json::parse(R"([1, 2])"), Json::parse(R"([2, 1])"), false },
    { Json::array(), Json::object(), false },
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.a.dump() + " vs " + p.b.dump());
    EXPECT_EQ(sd::values_equal(p.a, p.b), p.equal);
    EXPECT_EQ(sd::values_equal(p.b, p.a), p.equal);
    // The multiset's keys must agree with equality, or 1 and 1.0 would be counted apart.
    sd::ElementKey ka;
    sd::ElementKey kb;
    // A value without a key is checked for equality alone.
    if (sd::element_key(p.a, ka) && sd::element_key(p.b, kb)) {
      EXPECT_EQ(ka == kb, p.equal);
      EXPECT_EQ(!(ka < kb) && !(kb < ka), p.equal);
    }
  }
}

TEST(TextForm, ScalarsAsTheServiceOrdersThem)
{
  // The texts match Python's str(): True, None, a trailing .0 on whole doubles, and an exponent
  // from 1e16 upwards or below 0.0001. 1.2345678901234567e17 ends in 6 because that is nearer to
  // the double actually stored.
  const std::vector<std::pair<Json, std::string>> forms = {
    { "text", "text" },
    { true, "True" },
    { false, "False" },
    { nullptr, "None" },
    { -42, "-42" },
    { std::numeric_limits<std::uint64_t>::max(), "18446744073709551615" },
    { 1.0, "1.0" },
    { -0.0, "-0.0" },
    { 0.1, "0.1" },
    { 2.5, "2.5" },
    { 123456.789, "123456.789" },
    { 1e15, "1000000000000000.0" },
    { 1e16, "1e+16" },
    { 1.2345678901234567e17, "1.2345678901234566e+17" },
    { 1e22, "1e+22" },
    { 123e-20, "1.23e-18" },
    { 0.0001, "0.0001" },
    { 0.00001, "1e-05" },
    { -2.5e-7, "-2.5e-07" },
    { 1.5e300, "1.5e+300" },
    { 5e-324, "5e-324" },
  };
  for (const auto& [value, text] : forms) {
    EXPECT_EQ(sd::text_form(value), text) << value.dump();
  }
}

TEST(DiffList, MultisetOrderAndShape)
{
  struct Row
  {
    std::string old_list;
    std::string new_list;
    std::string change;
  };
  // Equal elements share one count and are written as the first one seen: 1 against true and 1.0
  // leaves one surplus, shown as true. Lists of arrays are given whole, as before and after.
  const std::vector<Row> rows = {
    { R"([])", R"([])", R"({})" },
    { R"(["b", "a", "b"])", R"([])", R"({"removed": ["a", "b", "b"]})" },
    { R"([1, "x"])", R"(["x", true, 1.0])", R"({"added": [true]})" },
    { R"(["x", 1.0, 1])", R"(["x"])", R"({"removed": [1.0, 1.0]})" },
    { R"(["x", null, null])", R"(["x", null, "y"])", R"({"added": ["y"], "removed": [null]})" },
    { R"(["Z", "a", "é", "B"])", R"([])", R"({"removed": ["B", "Z", "a", "é"]})" },
    { R"([null, 1])", R"([null, 1])", R"({})" },
    { R"([[1]])", R"([[2]])", R"({"before": [[1]], "after": [[2]]})" },
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.old_list + " -> " + r.new_list);
    // The expected text is parsed and dumped again so that its spacing doesn't matter.
    EXPECT_EQ(sd::_diff_list(Json::parse(r.old_list), Json::parse(r.new_list)).dump(),
              Json::parse(r.change).dump());
  }
}

// Both lists hold 5000 texts four times each, the new one shifted by one place, so the 7 is the
// sole difference. A miscounted copy would appear as added or removed.
TEST(DiffList, LargeMultisetsCountEveryCopy)
{
  Json old_list = Json::array();
  Json new_list = Json::array();
  for (int i = 0; i < 20000; ++i) {
    old_list.push_back("item-" + std::to_string(i % 5000));
    new_list.push_back("item-" + std::to_string((i + 1) % 5000));
  }
  new_list.push_back(7);
  EXPECT_EQ(sd::_diff_list(old_list, new_list).dump(), R"({"added":[7]})");
}
