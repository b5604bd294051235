#include "agents/entire/scan/tool_calls.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;

TEST(CapHistogram, CapsAtFiftyKeysKeepingTheTotal)
{
  struct Case
  {
    const char* name;
    std::vector<std::pair<std::string, int>> counts;
    std::size_t keys;
    std::optional<std::int64_t> other;
  };
  std::vector<std::pair<std::string, int>> fifty, fifty_one, other_kept, other_dropped;
  for (int i = 0; i < 51; ++i) {
    const auto key = "t" + std::to_string(i);
    if (i < 50) {
      fifty.emplace_back(key, 1);
    }
    fifty_one.emplace_back(key, 1);
    other_dropped.emplace_back(key, 5);
  }
  other_kept = fifty_one;
  other_kept.emplace_back("other", 9);
  other_dropped.emplace_back("other", 1);
  const std::vector<Case> cases = {
    { "exactly fifty", fifty, 50, std::nullopt },
    { "fifty-one ties: first fifty and other", fifty_one, 51, 1 },
    { "a tool named other among the kept", other_kept, 50, 9 + 2 },
    { "a tool named other in the remainder", other_dropped, 51, 5 + 1 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counter counter;
    std::int64_t total = 0;
    for (const auto& [key, n] : c.counts) {
      counter.add(key, n);
      total += n;
    }
    const Json capped = _cap_histogram(counter);
    EXPECT_EQ(capped.size(), c.keys);
    std::int64_t sum = 0;
    for (const auto& item : capped.items()) {
      sum += item.value().get<std::int64_t>();
    }
    EXPECT_EQ(sum, total);
    if (c.other) {
      EXPECT_EQ(capped.value("other", std::int64_t{ -1 }), *c.other);
    } else {
      EXPECT_FALSE(capped.contains("other"));
    }
  }
}

TEST(CapHistogram, MostCommonFirstTiesInFirstSeenOrder)
{
  Counter counter;
  for (int i = 0; i < 60; ++i) {
    counter.add("k" + std::to_string(i), i % 3 == 0 ? 2 : 1);
  }
  const Json capped = _cap_histogram(counter);
  std::vector<std::string> keys;
  for (const auto& item : capped.items()) {
    keys.push_back(item.key());
  }
  ASSERT_EQ(keys.size(), 51u);
  EXPECT_EQ(keys[0], "k0");
  EXPECT_EQ(keys[19], "k57");
  EXPECT_EQ(keys[20], "k1");
  EXPECT_EQ(keys[49], "k44");
  EXPECT_EQ(keys[50], "other");
  EXPECT_EQ(capped["other"], 10);
}
