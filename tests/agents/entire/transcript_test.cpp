/*
 * Feeds short JSON lines to the adapter's transcript parser and compares three parts of the
 * summary it returns: skill names, the usage object and the counts for each tool. One table holds
 * the cases, and each row is a transcript of its own, written as raw JSON or built by helpers that
 * make a tool call and wrap blocks in an assistant message. The two optional JSON parts are
 * compared as dumped text, so spacing and member order count in the expected strings.
 */
#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/scan/transcript.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;

namespace {

TranscriptSummary parse(const std::vector<std::string>& lines)
{
  const auto owned = TextLines::from_lines(lines);
  return EntireAdapter::_parse_transcript(owned);
}

// Both arguments are spliced in unescaped: the name must hold no quote or backslash, and the input
// must itself be JSON text. So "[]" gives an array and R"("zelkor-x")" a string, which lets rows
// try inputs that are not objects.
std::string tool(const std::string& name, const std::string& input = "{}")
{
  return R"({"type":"tool_use","id":"t1","name":")" + name + R"(","input":)" + input + "}";
}

std::string assistant(const std::vector<std::string>& blocks)
{
  std::string content;
  for (const auto& block : blocks) {
    // The comma goes before each block but the first, since a trailing one would make the line
    // invalid JSON and the parser would skip it.
    content += (content.empty() ? "" : ",") + block;
  }
  return R"({"type":"assistant","message":{"role":"assistant","content":[)" + content + "]}}";
}

// The marker is not valid JSON, so it cannot be mistaken for the dump of a real value such as null
// or {}.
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
    // Compared as a sequence: names must come in the order the lines first use them, as in the row
    // expecting "a" and then "b".
    std::vector<std::string> skills;
    std::string usage;
    std::string breakdown;
  };
  const std::string text = R"({"type":"text","text":"hello"})";
  // Rows that expect a rejection often add a line that must still count, which shows that a bad
  // line costs only itself: in "huge numbers", 1e999 overflows a double and drops its line, while
  // 18446744073709551615, the largest unsigned 64-bit value, is read and leaves Fine at 1. The
  // depth row uses 2000 and 200 nested arrays, so it proves a limit somewhere between them without
  // fixing where.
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
    // Names the row in a failure message; the checks below do not stop the loop, so one run
    // reports every failing row.
    SCOPED_TRACE(c.name);
    const auto result = parse(c.lines);
    EXPECT_EQ(result.skills_used, c.skills);
    EXPECT_EQ(dump_or_absent(result.zelkor_tool_usage), c.usage);
    EXPECT_EQ(dump_or_absent(result.tool_breakdown), c.breakdown);
  }
}
