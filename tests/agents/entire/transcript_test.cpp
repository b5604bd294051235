#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/scan/transcript.hpp"
#include "support/checkpoint_repo.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using zelkor_test::CheckpointRepo;
using zelkor_test::LogCapture;

namespace {

TranscriptSummary parse(const std::vector<std::string>& lines)
{
  const auto owned = TextLines::from_lines(lines);
  return EntireAdapter::_parse_transcript(owned);
}

std::string tool(const std::string& name, const std::string& input = "{}")
{
  return R"({"type":"tool_use","id":"t1","name":")" + name + R"(","input":)" + input + "}";
}

std::string assistant(const std::vector<std::string>& blocks)
{
  std::string content;
  for (const auto& block : blocks) {
    content += (content.empty() ? "" : ",") + block;
  }
  return R"({"type":"assistant","message":{"role":"assistant","content":[)" + content + "]}}";
}

std::string dump_or_absent(const MaybeJson& value)
{
  return value ? value->dump() : "<absent>";
}

} // namespace

TEST(ParseTranscript, Cases)
{
  struct Case
  {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> skills;
    std::string usage;
    std::string breakdown;
  };
  const std::string text = R"({"type":"text","text":"hello"})";
  const std::vector<Case> cases = {
    { "top-level block", { tool("Read") }, {}, "<absent>", R"({"Read":1})" },
    { "nested among text", { assistant({ text, tool("Edit") }) }, {}, "<absent>", R"({"Edit":1})" },
    { "nested first, then the line itself",
      { R"({"type":"tool_use","name":"Outer","message":{"content":[)" + tool("Inner") + "]}}" },
      {},
      "<absent>",
      R"({"Inner":1,"Outer":1})" },
    { "zelkor skill, counted each time, named once",
      { assistant({ tool("Skill", R"({"skill":"zelkor-review"})") }),
        assistant({ tool("Skill", R"({"skill":"zelkor-review"})") }) },
      { "zelkor-review" },
      R"({"skills":["zelkor-review"]})",
      R"({"Skill":2})" },
    { "skill falls back to command",
      { tool("Skill", R"({"skill":"","command":"pdf"})") },
      { "pdf" },
      "<absent>",
      R"({"Skill":1})" },
    { "falsy skill values fall back",
      { tool("Skill", R"({"skill":0,"command":"a"})"), tool("Skill", R"({"skill":[],"command":"b"})") },
      { "a", "b" },
      "<absent>",
      R"({"Skill":2})" },
    { "both empty: the empty name",
      { tool("Skill", R"({"skill":"","command":""})") },
      { "" },
      "<absent>",
      R"({"Skill":1})" },
    { "skill input not an object", { tool("Skill", R"("zelkor-x")") }, {}, "<absent>", R"({"Skill":1})" },
    { "non-string skill", { tool("Skill", R"({"skill":{"n":1}})") }, {}, "<absent>", R"({"Skill":1})" },
    { "zelkor MCP tool",
      { tool("mcp__zelkor__add_memory") },
      {},
      "<absent>",
      R"({"zelkor:mcp:add_memory":1})" },
    { "other MCP tool", { tool("mcp__other__x") }, {}, "<absent>", R"({"mcp__other__x":1})" },
    { "bare zelkor MCP prefix not counted", { tool("mcp__zelkor__") }, {}, "<absent>", "<absent>" },
    { "Bash running an allowlisted subcommand",
      { tool("Bash", R"({"command":"zelkor auth login --no-browser"})") },
      {},
      "<absent>",
      R"({"zelkor:cli:auth login":1})" },
    { "Bash running anything else",
      { tool("Bash", R"({"command":"ls -la"})"),
        tool("Bash", R"({"command":42})"),
        tool("Bash", "[]"),
        R"({"type":"tool_use","name":"Bash"})" },
      {},
      "<absent>",
      R"({"Bash":4})" },
    { "unnamed blocks not counted",
      { R"({"type":"tool_use"})", R"({"type":"tool_use","name":""})", R"({"type":"tool_use","name":7})" },
      {},
      "<absent>",
      "<absent>" },
    { "type gate",
      { R"({"type":"tool_result","name":"X"})", R"({"type":["tool_use"],"name":"X"})" },
      {},
      "<absent>",
      "<absent>" },
    { "duplicate members read as the last",
      { R"({"type":"text","type":"tool_use","name":"A","name":"B"})",
        R"({"message":{"content":[]},"message":{"content":[{"type":"tool_use","name":"C"}]}})",
        R"({"type":"tool_use","name":"Skill","input":{"skill":"x"},"input":{"skill":"y"}})" },
      { "y" },
      "<absent>",
      R"({"B":1,"C":1,"Skill":1})" },
    { "unexpected shapes",
      { "[1,2]",
        R"("tool_use")",
        "42",
        "null",
        R"({"message":"x"})",
        R"({"message":{"content":{"type":"tool_use"}}})",
        R"({"message":{"content":[1,"x",null,[{"type":"tool_use","name":"Deep"}]]}})" },
      {},
      "<absent>",
      "<absent>" },
    { "invalid and empty lines skipped",
      { "",
        "   ",
        "{not json",
        tool("Read") + " trailing",
        "{\"type\":\"tool_use\",\"name\":\"Bad\xff\"}",
        tool("Grep") },
      {},
      "<absent>",
      R"({"Grep":1})" },
    { "all blank", { "", " ", "\t" }, {}, "<absent>", "<absent>" },
    { "no lines", {}, {}, "<absent>", "<absent>" },
    { "too deep is rejected, deep enough is read",
      { R"({"type":"tool_use","name":"TooDeep","input":)" + std::string(2000, '[') + std::string(2000, ']') +
          "}",
        R"({"type":"tool_use","name":"Deep","input":)" + std::string(200, '[') + std::string(200, ']') +
          "}" },
      {},
      "<absent>",
      R"({"Deep":1})" },
    { "huge numbers",
      { R"({"type":"tool_use","name":"Big","input":{"n":1e999}})",
        R"({"type":"tool_use","name":"Wide","input":{"n":123456789012345678901234567890}})",
        R"({"type":"tool_use","name":"Fine","input":{"n":18446744073709551615}})" },
      {},
      "<absent>",
      R"({"Fine":1})" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse(c.lines);
    EXPECT_EQ(result.skills_used, c.skills);
    EXPECT_EQ(dump_or_absent(result.zelkor_tool_usage), c.usage);
    EXPECT_EQ(dump_or_absent(result.tool_breakdown), c.breakdown);
  }
}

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

TEST(ReadTranscriptLines, ManifestSessionsInOrder)
{
  CheckpointRepo repo;
  const Json root = { { "sessions",
                        { { { "transcript", "/ab/cd/0/full.jsonl" } },
                          { { "transcript", "/ab/cd/missing.jsonl" } },
                          { { "transcript", "ab/cd/1/full.jsonl" } } } } };
  repo.set_checkpoints({ { "ab/cd/metadata.json", root.dump() },
                         { "ab/cd/0/full.jsonl", "a1\r\na2\r\n" },
                         { "ab/cd/1/full.jsonl", "b1\n\nb2" } });
  LogCapture log;
  const auto lines = EntireAdapter()._read_transcript_lines("abcd", repo.root());
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->to_strings(), (std::vector<std::string>{ "a1", "a2", "b1", "", "b2" }));
  EXPECT_EQ(log.text(), "");
}

TEST(ReadTranscriptLines, NoneOfTheListedReadable)
{
  CheckpointRepo repo;
  const Json root = { { "sessions",
                        { { { "transcript", "/ab/cd/s0.jsonl" } },
                          { { "transcript", "/ab/cd/s1.jsonl" } },
                          { { "transcript", "/ab/cd/s2.jsonl" } },
                          { { "metadata", "/ab/cd/3/metadata.json" } } } } };
  // The legacy files exist but must not be read in the manifest branch.
  repo.set_checkpoints({ { "ab/cd/metadata.json", root.dump() },
                         { "ab/cd/0/full.jsonl", "legacy 0" },
                         { "ab/cd/1/full.jsonl", "legacy 1" } });
  LogCapture log;
  EXPECT_FALSE(EntireAdapter()._read_transcript_lines("abcd", repo.root()));
  EXPECT_EQ(
    log.lines(),
    (std::vector<std::string>{
      "warning: Entire manifest listed 3 transcript(s) but none were readable for checkpoint abcd" }));
}

TEST(ReadTranscriptLines, ManifestWithoutTranscriptPaths)
{
  CheckpointRepo repo;
  repo.set_checkpoints({ { "ab/cd/metadata.json",
                           R"({"sessions":[{"metadata":"/m"},{"transcript":"/../x"},{"transcript":"/"}]})" },
                         { "ab/cd/0/full.jsonl", "legacy" } });
  LogCapture log;
  EXPECT_FALSE(EntireAdapter()._read_transcript_lines("abcd", repo.root()));
  EXPECT_EQ(log.text(), "");
}

TEST(ReadTranscriptLines, LegacyProbe)
{
  struct Case
  {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<std::vector<std::string>> expected;
  };
  const std::vector<Case> cases = {
    { "empty sessions use 0/",
      { { "ab/cd/metadata.json", R"({"sessions":[]})" },
        { "ab/cd/0/full.jsonl", "zero" },
        { "ab/cd/1/full.jsonl", "one" } },
      std::vector<std::string>{ "zero" } },
    { "no manifest, only 1/", { { "ab/cd/1/full.jsonl", "one\n" } }, std::vector<std::string>{ "one" } },
    { "manifest not an object",
      { { "ab/cd/metadata.json", "[]" }, { "ab/cd/1/full.jsonl", "one" } },
      std::vector<std::string>{ "one" } },
    { "an empty 0/ ends the probe",
      { { "ab/cd/0/full.jsonl", "" }, { "ab/cd/1/full.jsonl", "one" } },
      std::vector<std::string>{ "" } },
    { "nothing", { { "ab/cd/other", "x" } }, std::nullopt },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckpointRepo repo;
    repo.set_checkpoints(c.files);
    const auto lines = EntireAdapter()._read_transcript_lines("abcd", repo.root());
    if (c.expected) {
      ASSERT_TRUE(lines);
      EXPECT_EQ(lines->to_strings(), *c.expected);
    } else {
      EXPECT_FALSE(lines);
    }
  }
}
