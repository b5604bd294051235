/*
 * Exercises the counting of tool and skill names and the way the counts are reduced for a summary.
 * Names keep the order in which they were first seen, and counts clamp at the 64-bit limit. The
 * tests start from a bare Counter and _cap_histogram, then join separate ToolCalls with append,
 * and end with summary, which leaves out what was not found and caps the tool counts.
 */
#include "agents/entire/scan/tool_calls.hpp"

#include <gtest/gtest.h>
#include <limits>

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
  // The loop fills these with t0 to t49 for the first and t0 to t50 for the others; "other" is
  // added last, so on a tie it would rank behind the rest.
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
  // With "other" at 9 it ranks first and t0 to t48 fill the fifty places; t49 and t50 then fold
  // into it, giving 9 + 2 = 11 without a new key. With "other" at 1 the places go to t0 to t49,
  // and t50 and "other" make a remainder of 5 + 1 = 6 under a fifty-first key.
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
    // Capping may move counts into "other" but must not lose any.
    EXPECT_EQ(sum, total);
    if (c.other) {
      // The default of -1 makes a missing key fail the comparison, since no expected count is
      // negative.
      EXPECT_EQ(capped.value("other", std::int64_t{ -1 }), *c.other);
    } else {
      EXPECT_FALSE(capped.contains("other"));
    }
  }
}

TEST(CapHistogram, MostCommonFirstTiesInFirstSeenOrder)
{
  Counter counter;
  // Every third key, k0 to k57, gets 2, which makes 20 keys; the other 40 get 1. The 20 come
  // first, then 30 of the ones from k1 to k44, and the 10 left over become "other".
  for (int i = 0; i < 60; ++i) {
    counter.add("k" + std::to_string(i), i % 3 == 0 ? 2 : 1);
  }
  const Json capped = _cap_histogram(counter);
  std::vector<std::string> keys;
  // Reading the keys in sequence relies on the JSON object keeping the order of insertion.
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

TEST(Counter, KeysInFirstInsertionOrderCountsSaturate)
{
  Counter counter;
  counter.add("b");
  counter.add("a", 3);
  // "b" already stands at 1, so this addition passes the limit and must clamp; it also keeps its
  // place before "a".
  counter.add("b", std::numeric_limits<std::int64_t>::max());
  counter.add("a");
  using Entries = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(counter.entries(), (Entries{ { "b", std::numeric_limits<std::int64_t>::max() }, { "a", 4 } }));
  EXPECT_EQ(counter.size(), 2u);

  detail::OrderedNames names;
  // A repeated name keeps its first position, and the empty string is a name like the others.
  for (const char* name : { "pdf", "zelkor-memory", "pdf", "", "zelkor-memory", "docx" }) {
    names.add(name);
  }
  EXPECT_EQ(names.names(), (std::vector<std::string>{ "pdf", "zelkor-memory", "", "docx" }));
}

// Findings scanned apart and appended in order are what one scan in that order would have found;
// a transcript that several sessions name counts once per session.
TEST(ToolCalls, AppendIsOnePassInOrder)
{
  // Builds findings as a scan would leave them: a skill starting with "zelkor-" goes into both
  // skill lists.
  const auto calls = [](std::initializer_list<const char*> tools, std::initializer_list<const char*> skills) {
    detail::ToolCalls found;
    for (const char* tool : tools) {
      found.breakdown.add(tool);
    }
    for (const char* skill : skills) {
      found.skills.add(skill);
      if (std::string_view(skill).starts_with("zelkor-")) {
        found.zelkor_skills.add(skill);
      }
    }
    return found;
  };
  detail::ToolCalls merged = calls({ "Read", "Bash" }, { "pdf" });
  // The 3 multiplies the appended counts, so Read becomes 1 + 3 = 4 and Edit 3, while "pdf" is not
  // listed twice.
  merged.append(calls({ "Edit", "Read" }, { "zelkor-memory", "pdf" }), 3);
  merged.append(calls({}, {}));
  const detail::ToolCalls one_pass =
    calls({ "Read", "Bash", "Edit", "Read", "Edit", "Read", "Edit", "Read" }, { "pdf", "zelkor-memory" });
  EXPECT_EQ(merged.breakdown.entries(), one_pass.breakdown.entries());
  EXPECT_EQ(merged.skills.names(), one_pass.skills.names());
  EXPECT_EQ(merged.zelkor_skills.names(), one_pass.zelkor_skills.names());

  detail::ToolCalls huge = calls({ "Read" }, {});
  // One call times the largest count, added to the one already there, goes past the limit by one.
  huge.append(calls({ "Read" }, {}), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(huge.breakdown.entries().front().second, std::numeric_limits<std::int64_t>::max());
}

TEST(ToolCalls, Summary)
{
  // Without findings the two optional parts stay unset instead of holding empty objects.
  const TranscriptSummary empty = detail::ToolCalls{}.summary();
  EXPECT_TRUE(empty.skills_used.empty());
  EXPECT_FALSE(empty.zelkor_tool_usage);
  EXPECT_FALSE(empty.tool_breakdown);

  detail::ToolCalls found;
  found.skills.add("pdf");
  found.skills.add("zelkor-memory");
  found.zelkor_skills.add("zelkor-memory");
  const TranscriptSummary skills_only = found.summary();
  EXPECT_EQ(skills_only.skills_used, (std::vector<std::string>{ "pdf", "zelkor-memory" }));
  ASSERT_TRUE(skills_only.zelkor_tool_usage);
  EXPECT_EQ(skills_only.zelkor_tool_usage->dump(), R"({"skills":["zelkor-memory"]})");
  EXPECT_FALSE(skills_only.tool_breakdown);

  // The histogram in the summary is the capped one.
  for (int i = 0; i < 60; ++i) {
    found.breakdown.add("t" + std::to_string(i));
  }
  const TranscriptSummary capped = found.summary();
  ASSERT_TRUE(capped.tool_breakdown);
  EXPECT_EQ(*capped.tool_breakdown, _cap_histogram(found.breakdown));
  // None of the 60 tools is called "other", so the remainder needs a key of its own beyond the
  // cap.
  EXPECT_EQ(capped.tool_breakdown->size(), detail::HISTOGRAM_KEY_CAP + 1);
}
