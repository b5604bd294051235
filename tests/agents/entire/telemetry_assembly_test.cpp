/*
 * Checks how a checkpoint's metadata and transcripts become one telemetry record for a commit, and
 * when there is no record. Most tests write a single session in the older layout through
 * Checkpoint, commit with its id and read the record back through EntireAdapter; others lay out
 * root documents with several sessions, or a squash merge naming several checkpoints. Results are
 * compared as fields or as dumped JSON, where member order counts too. A LogCapture is set up
 * before the read whose messages a test looks at.
 */
#include "agents/entire/assemble/commit_telemetry.hpp"
#include "agents/entire/assemble/telemetry_assembly.hpp"
#include "agents/entire/entire_adapter.hpp"
#include "support/checkpoint_repo.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using agents::base::to_json;
using zelkor_test::CheckpointRepo;
using zelkor_test::LogCapture;
using zelkor_test::tool_line;

namespace {

// The first two characters name the folder and the rest the one below it, so this id must stay in
// step with the c0/ffee0123 paths used below.
constexpr const char* k_old_layout_id = "c0ffee0123";

// A repository whose HEAD carries a checkpoint in the older layout: `metadata` as the session
// document and `transcript` (if any) as its transcript.
struct Checkpoint
{
  CheckpointRepo repo;
  std::string commit;

  Checkpoint(const std::string& metadata, const std::optional<std::string>& transcript = std::nullopt)
  {
    // No metadata.json is written above the session folder; the session document alone makes up
    // the checkpoint. Without a transcript the file is left out altogether, while an empty string
    // stores an empty file.
    std::map<std::string, std::string> files = { { "c0/ffee0123/0/metadata.json", metadata } };
    if (transcript) {
      files["c0/ffee0123/0/full.jsonl"] = *transcript;
    }
    repo.set_checkpoints(files);
    commit = repo.commit_with_checkpoint(k_old_layout_id);
  }

  // Reads from the repository again at each call, so a test that captures the log can build the
  // checkpoint first and call this afterwards.
  std::optional<agents::base::AgentTelemetry> telemetry() const
  {
    return EntireAdapter().get_telemetry_for_commit(commit, repo.root());
  }
};

// The input total of a record is the sum of three of these: 100 uncached, 20 written to the cache
// and 300 read from it make 420.
const char* k_tokens = R"({"input_tokens": 100, "cache_creation_tokens": 20, "cache_read_tokens": 300,
                           "output_tokens": 50, "api_call_count": 7})";

// Takes further members without a leading comma and adds the comma itself; an empty string leaves
// token_usage as the sole member.
std::string with_tokens(const std::string& members)
{
  return R"({"token_usage": )" + std::string(k_tokens) + (members.empty() ? "" : ", " + members) + "}";
}

} // namespace

TEST(Telemetry, CommitWithoutCheckpoint)
{
  CheckpointRepo repo;
  repo.set_checkpoints({ { "c0/ffee0123/0/metadata.json", with_tokens("") } });
  LogCapture log;
  // The branch does hold a checkpoint, but the commit does not name it. That is an ordinary case,
  // so nothing is logged, not even at debug level.
  EXPECT_FALSE(EntireAdapter().get_telemetry_for_commit(repo.commit("plain commit"), repo.root()));
  EXPECT_EQ(log.text(), "");
}

TEST(Telemetry, FullRecord)
{
  // The number 3 among the files is dropped and the strings around it stay. The MCP tool is
  // renamed to zelkor:mcp:add_memory, and the two Read rows are added up under one key at the
  // place where Read was first met.
  const Checkpoint cp(
    with_tokens(R"("model": "claude-opus", "cli_version": "0.4.2", "files_touched": ["a", 3, "b"],
                                     "initial_attribution": {"agent_lines": 40, "human_added": 2, "agent_percentage": 95.2})"),
    tool_line("Read") + "\n" + tool_line("mcp__zelkor__add_memory") + "\n" + tool_line("Read"));
  const auto t = cp.telemetry();
  ASSERT_TRUE(t);
  EXPECT_EQ(
    to_json(*t).dump(),
    R"({"tokens":{"input":420,"output":50,"cache_read":300,"cache_creation":20,"input_uncached":100},)"
    R"("api_call_count":7,"model":"claude-opus","completeness":"complete","session_id_match":"explicit",)"
    R"("agent_attribution":{"agent_lines":40,"human_added":2,"agent_percentage":95.2},)"
    R"("files_touched":["a","b"],"tool_breakdown":{"Read":2,"zelkor:mcp:add_memory":1}})");
}

TEST(Telemetry, CliVersionWarning)
{
  const std::string warning =
    "warning: Entire checkpoint cli_version '1.0.2' may be incompatible — zelkor was tested with 0.x";
  // Only a string can cause the warning. An empty string, null, a number, a list and a missing
  // member all pass in silence, so 2 does not warn although it lies outside 0.x.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
    { R"("cli_version": "1.0.2")", { warning } },
    { R"("cli_version": "0.9.1")", {} },
    { R"("cli_version": "")", {} },
    { R"("cli_version": null)", {} },
    { R"("cli_version": 2)", {} },
    { R"("cli_version": ["1.0"])", {} },
    { "", {} },
  };
  for (const auto& [member, expected] : cases) {
    SCOPED_TRACE(member);
    const Checkpoint cp(with_tokens(member));
    LogCapture log;
    const auto t = cp.telemetry();
    // The warning does not hold the record back.
    EXPECT_TRUE(t);
    EXPECT_EQ(log.lines(), expected);
  }
}

TEST(Telemetry, Usability)
{
  // The model alone does not make a record usable, so each case built on this metadata is decided
  // by its transcript.
  const std::string zero = R"({"token_usage": {"input_tokens": 0}, "model": "m"})";
  const std::string debug = "debug: Entire checkpoint has no usable telemetry — skipping";
  struct Case
  {
    const char* name;
    std::string metadata;
    std::optional<std::string> transcript;
    bool usable;
  };
  // A record needs tokens of the session itself or a sign of zelkor or a skill in the transcript.
  // Bash counts as such a sign only when its command is a known zelkor one. Subagent tokens, API
  // calls, touched files and attribution are not enough, even together.
  const std::vector<Case> cases = {
    { "all zero, no transcript", zero, std::nullopt, false },
    { "all zero, a zelkor MCP call", zero, tool_line("mcp__zelkor__search"), true },
    { "all zero, a zelkor CLI call",
      zero,
      R"({"type":"tool_use","name":"Bash","input":{"command":"zelkor state diff a b"}})",
      true },
    { "all zero, a skill", zero, R"({"type":"tool_use","name":"Skill","input":{"skill":"pdf"}})", true },
    { "all zero, other tools only", zero, tool_line("Read") + "\n" + tool_line("Bash"), false },
    { "subagent tokens alone",
      R"({"token_usage": {"api_call_count": 3, "subagent_tokens": {"input_tokens": 9}}, "files_touched": ["a"],
         "initial_attribution": {"agent_lines": 3}})",
      std::nullopt,
      false },
    { "output tokens alone", R"({"token_usage": {"output_tokens": 1}})", std::nullopt, true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Checkpoint cp(c.metadata, c.transcript);
    LogCapture log;
    const auto t = cp.telemetry();
    EXPECT_EQ(t.has_value(), c.usable);
    // A record that is held back leaves exactly one debug line, and a usable one leaves none.
    EXPECT_EQ(log.lines(), c.usable ? std::vector<std::string>{} : std::vector<std::string>{ debug });
  }
}

TEST(Telemetry, FieldConversions)
{
  struct Case
  {
    const char* name;
    std::string members;
    std::string expected_json_part;
  };
  // The expected part is searched for inside the dump. Where it ends in a closing brace it also
  // shows that nothing follows: files given as a string and empty subagent tokens leave their
  // member out, while an empty files list is kept as []. Subagent input is summed like the
  // session's own: 1 + 3 + 2 = 6.
  const std::vector<Case> cases = {
    { "percentage as string",
      R"("initial_attribution": {"agent_percentage": "75"})",
      R"("agent_attribution":{"agent_lines":0,"human_added":0,"agent_percentage":0.0})" },
    { "percentage as boolean",
      R"("initial_attribution": {"agent_percentage": true})",
      R"("agent_percentage":0.0)" },
    { "percentage as number",
      R"("initial_attribution": {"agent_percentage": 75})",
      R"("agent_percentage":75.0)" },
    { "attribution not an object",
      R"("initial_attribution": [1], "model": null)",
      R"("model":null,"completeness")" },
    { "empty files list", R"("files_touched": [])", R"("files_touched":[])" },
    { "files as a string", R"("files_touched": "a.py")", R"("session_id_match":"explicit"})" },
    { "model as a number", R"("model": 4)", R"("model":"4")" },
    { "model missing", "", R"("model":null)" },
    { "subagent tokens",
      R"("token_usage": {"output_tokens": 1, "subagent_tokens": {"input_tokens": 1, "cache_read_tokens": 2, "cache_creation_tokens": 3, "output_tokens": 4}})",
      R"("subagent_tokens":{"input":6,"output":4,"cache_read":2,"cache_creation":3,"input_uncached":1})" },
    { "subagent tokens empty",
      R"("token_usage": {"output_tokens": 1, "subagent_tokens": {}})",
      R"("session_id_match":"explicit"})" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that bring their own token_usage must not go through with_tokens, or the object would
    // hold that key twice.
    const bool has_tokens = c.members.find("token_usage") != std::string::npos;
    const Checkpoint cp(has_tokens ? "{" + c.members + "}" : with_tokens(c.members));
    const auto t = cp.telemetry();
    ASSERT_TRUE(t);
    EXPECT_NE(to_json(*t).dump().find(c.expected_json_part), std::string::npos) << to_json(*t).dump();
  }
}

TEST(Telemetry, TokenUsageNotAnObjectCountsAsEmpty)
{
  for (const char* usage : { R"("lots")", "[1, 2]", "12", "true" }) {
    SCOPED_TRACE(usage);
    // The usage is spliced in as raw JSON, which is why the string case carries its own quotes.
    // With no tokens to count, the MCP call in the transcript is what makes the record usable.
    const Checkpoint cp(std::string(R"({"token_usage": )") + usage + "}",
                        R"({"type":"tool_use","name":"mcp__zelkor__x"})");
    const auto t = cp.telemetry();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tokens, agents::base::TokenCounts{});
    EXPECT_EQ(t->api_call_count, 0);
  }
}

TEST(Telemetry, InputTotalSaturates)
{
  const Checkpoint cp(R"({"token_usage": {"input_tokens": 9223372036854775807, "cache_read_tokens": 5,
                                          "cache_creation_tokens": -9223372036854775807}})");
  // Saturating at every addition, left to right: MAX + (-MAX) + 5.
  const auto t = cp.telemetry();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tokens.input, 5);
  // MAX + 5 stays at MAX, and the -9 then gives MAX - 9. Adding the cache reads before the cache
  // creation would give MAX - 4 instead, so the order of the additions is part of the result.
  const Checkpoint big(R"({"token_usage": {"input_tokens": 9223372036854775807, "cache_creation_tokens": 5,
                                          "cache_read_tokens": -9}})");
  ASSERT_TRUE(big.telemetry());
  EXPECT_EQ(big.telemetry()->tokens.input, std::numeric_limits<std::int64_t>::max() - 9);
}

TEST(Telemetry, NoCommandOrTranscriptTextLeaves)
{
  // Every secret sits where the reader must not look: text, thinking, tool results, arguments of
  // tools, shell commands (allowlisted or not), ids and unknown members.
  const std::string transcript = R"(
{"type":"user","message":{"role":"user","content":"SECRET-prompt"},"cwd":"/home/SECRET-cwd"}
{"type":"assistant","message":{"content":[{"type":"thinking","thinking":"SECRET-thinking","name":"SECRET-tn"},{"type":"text","text":"SECRET-text","name":"SECRET-xn"},{"type":"tool_use","id":"SECRET-id","name":"Bash","input":{"command":"zelkor memory add SECRET-name SECRET-content","description":"SECRET-desc"}},{"type":"tool_use","name":"Bash","input":{"command":"curl -H 'Authorization: SECRET-token' x"}},{"type":"tool_use","name":"Bash","input":{"command":"zelkor sync /private/SECRET-path"}},{"type":"tool_use","name":"Read","input":{"file_path":"/SECRET-file"}},{"type":"tool_use","name":"Skill","input":{"skill":"zelkor-review","args":"SECRET-args"}}]}}
{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"x","content":"SECRET-result","name":"SECRET-rn"}]}}
{"type":"tool_use","name":"mcp__zelkor__add_memory","input":{"content":"SECRET-mcp"}}
)";
  // Version 2.0 is outside the tested line and so makes the reader log a warning, which gives the
  // search of the log some text to look through.
  const Checkpoint cp(R"({"token_usage": {"output_tokens": 1}, "cli_version": "2.0"})", transcript);
  LogCapture log;
  const auto t = cp.telemetry();
  ASSERT_TRUE(t);
  const std::string record = to_json(*t).dump();
  EXPECT_EQ(record.find("SECRET"), std::string::npos) << record;
  EXPECT_EQ(log.text().find("SECRET"), std::string::npos) << log.text();
  // The CLI call keeps only its subcommand path, "memory add". The two plain Bash calls are curl
  // and "zelkor sync", as sync is not a command of the real tree. Names on text, thinking and
  // tool_result blocks are not counted as tools.
  EXPECT_EQ(t->tool_breakdown.dump(),
            R"({"zelkor:cli:memory add":1,"Bash":2,"Read":1,"Skill":1,"zelkor:mcp:add_memory":1})");
  // Of a skill call the name is kept and the arguments are not.
  EXPECT_EQ(t->skills_used, std::vector<std::string>{ "zelkor-review" });
}

TEST(Telemetry, CurrentLayoutEndToEnd)
{
  CheckpointRepo repo;
  // The root's own token_usage holds nothing but a zero, so the figures have to come from the two
  // sessions.
  const Json root = {
    { "cli_version", "0.4.2" },
    { "files_touched", { "x.py" } },
    { "sessions",
      { { { "metadata", "/ab/cdef/0/metadata.json" }, { "transcript", "/ab/cdef/0/full.jsonl" } },
        { { "metadata", "/ab/cdef/1/metadata.json" }, { "transcript", "/ab/cdef/1/full.jsonl" } } } },
    { "token_usage", { { "input_tokens", 0 } } }
  };
  repo.set_checkpoints(
    { { "ab/cdef/metadata.json", root.dump() },
      { "ab/cdef/0/metadata.json", R"({"model": "m0", "token_usage": {"output_tokens": 5}})" },
      { "ab/cdef/1/metadata.json", R"({"model": "m1", "token_usage": {"output_tokens": 6}})" },
      { "ab/cdef/0/full.jsonl", tool_line("Read") + "\r\n" },
      { "ab/cdef/1/full.jsonl", tool_line("Edit") + "\n" + tool_line("Read") } });
  const auto t = EntireAdapter().get_telemetry_for_commit(repo.commit_with_checkpoint("abcdef"), repo.root());
  ASSERT_TRUE(t);
  // The sessions differ in each figure on purpose: the first one's model is taken, while the
  // output tokens add up to 5 + 6 = 11.
  EXPECT_EQ(t->model, "m0");
  EXPECT_EQ(t->tokens.output, 11);
  EXPECT_EQ(t->files_touched, std::vector<std::string>{ "x.py" });
  // Read is counted once in each transcript. The carriage return behind the first one does not
  // spoil its row.
  EXPECT_EQ(t->tool_breakdown.dump(), R"({"Read":2,"Edit":1})");
}

TEST(Telemetry, BadInputNeverThrows)
{
  // The brackets are balanced, so this is well-formed JSON whose only trouble is its depth; a
  // parser that recurses per level could run out of stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case
  {
    const char* name;
    std::string metadata;
    std::string transcript;
    bool usable;
  };
  // Binary texts give their length because a plain C string would end at the first zero byte. An
  // empty object has no record even with an MCP call in the transcript, unlike a token_usage of
  // the wrong type. Counts too large for 64 bits are usable, but a number beyond double spoils the
  // whole document. Garbage in the transcript does not take away a record that the metadata
  // supports.
  const std::vector<Case> cases = {
    { "metadata not JSON", "{\"token_usage\": {", "", false },
    { "metadata binary", std::string("\x00\x01\xff\xfe", 4), "", false },
    { "metadata a string", R"("hello")", "", false },
    { "metadata empty object", "{}", tool_line("mcp__zelkor__x"), false },
    { "metadata deeply nested", "{\"token_usage\": " + deep + "}", "", false },
    { "metadata with a deep unread member",
      "{\"output\": 1, \"x\": " + std::string(500, '[') + std::string(500, ']') +
        ", \"token_usage\": {\"output_tokens\": 1}}",
      "",
      true },
    { "metadata with invalid UTF-8",
      "{\"model\": \"\xc3\x28\", \"token_usage\": {\"output_tokens\": 1}}",
      "",
      true },
    { "huge counts",
      R"({"token_usage": {"input_tokens": 1e300, "output_tokens": 123456789012345678901234567890}})",
      "",
      true },
    { "number beyond double", R"({"token_usage": {"input_tokens": 1e999}})", "", false },
    { "hostile keys", "{\"\\u0000\": 1, \"token_usage\": {\"output_tokens\": \"\\ud800\"}}", "", false },
    { "transcript garbage",
      R"({"token_usage": {"output_tokens": 1}})",
      std::string("\xff\xfe\x00{{{\n", 7) + deep,
      true },
    { "transcript invalid UTF-8 inside a text block",
      R"({"token_usage": {"input_tokens": 0}})",
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"caf)"
      "\xe9"
      R"("},{"type":"tool_use","name":"mcp__zelkor__y"}]}})",
      true },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Checkpoint cp(c.metadata, c.transcript);
    // Declared outside the macro so that the result can still be checked after the call.
    std::optional<agents::base::AgentTelemetry> t;
    EXPECT_NO_THROW(t = cp.telemetry());
    EXPECT_EQ(t.has_value(), c.usable);
    // The session id is read from the same bad input. Its value does not matter here, only that no
    // exception comes out.
    EXPECT_NO_THROW(EntireAdapter().get_agent_session_id_for_commit(cp.commit, cp.repo.root()));
  }
}

TEST(ValueConversion, SafeFloatAndSafeStr)
{
  // Only JSON numbers convert. A boolean gives 0.0 and not 1.0, and the string "4" is not parsed.
  // The largest unsigned 64-bit value becomes the nearest double.
  const std::vector<std::pair<Json, double>> floats = {
    { true, 0.0 }, { false, 0.0 },         { 3, 3.0 },       { 2.5, 2.5 },
    { "4", 0.0 },  { Json::array(), 0.0 }, { nullptr, 0.0 }, { 18446744073709551615u, 18446744073709551615.0 }
  };
  for (const auto& [value, expected] : floats) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(_safe_float(&value), expected);
  }
  // A null pointer means that there is no value at all, as opposed to a JSON null; both give 0.0.
  EXPECT_EQ(_safe_float(nullptr), 0.0);
  // Numbers and booleans become their JSON text, whereas JSON null gives no string at all.
  const std::vector<std::pair<Json, std::optional<std::string>>> strs = {
    { "x", "x" }, { 4, "4" }, { -12, "-12" }, { nullptr, std::nullopt }, { true, "true" }, { 1.5, "1.5" }
  };
  for (const auto& [value, expected] : strs) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(_safe_str(&value), expected);
  }
  EXPECT_EQ(_safe_str(nullptr), std::nullopt);
}

TEST(Telemetry, SquashMergeReadsEveryNamedCheckpointAsOne)
{
  const std::string ulid = "01KVBJCWYA4YW6J5M9GP655HZN";
  CheckpointRepo repo;
  const Json ulid_root = {
    { "cli_version", "0.9.0" },
    { "files_touched", { "a.py", "b.py" } },
    { "sessions", { { { "metadata", "/0/metadata.json" }, { "transcript", "/0/full.jsonl" } } } },
    { "token_usage",
      { { "input_tokens", 10 }, { "output_tokens", 1 }, { "subagent_tokens", { { "input_tokens", 5 } } } } }
  };
  // This checkpoint lives under its own ref, the next one on the branch, so the squash has to
  // gather from both places.
  repo.set_checkpoint_ref(ulid,
                          { { "metadata.json", ulid_root.dump() },
                            { "0/metadata.json", R"({"session_id": "s-ulid", "model": "m-ulid"})" },
                            { "0/full.jsonl", tool_line("Read") } });
  const Json hex_root = { { "cli_version", "0.4.2" },
                          { "files_touched", { "b.py", "c.py" } },
                          { "sessions",
                            { { { "metadata", "/ab/cdef012345/0/metadata.json" },
                                { "transcript", "/ab/cdef012345/0/full.jsonl" } } } },
                          { "token_usage",
                            { { "input_tokens", 20 }, { "output_tokens", 2 }, { "api_call_count", 3 } } } };
  // The start of 1 skips the Earlier row, which must not show up in the merged breakdown.
  repo.set_checkpoints({ { "ab/cdef012345/metadata.json", hex_root.dump() },
                         { "ab/cdef012345/0/metadata.json",
                           R"({"session_id": "s-hex", "model": "m-hex", "checkpoint_transcript_start": 1})" },
                         { "ab/cdef012345/0/full.jsonl", tool_line("Earlier") + "\n" + tool_line("Edit") } });
  // A checkpoint that is gone, then the two, in the order the body names them.
  const std::string squash = repo.commit("Squash (#7)\n\n* one\nEntire-Checkpoint: 999999999999\n\n* two\n"
                                         "Entire-Checkpoint: abcdef012345\n\n* three\nEntire-Checkpoint: " +
                                         ulid + "\n");
  ReadReport report;
  const auto t = EntireAdapter().get_telemetry_for_commit(squash, repo.root(), &report);
  ASSERT_TRUE(t);
  // Input is 20 + 10 = 30 and output 2 + 1 = 3, while the subagent's 5 stay apart. The body names
  // the hex id before the ULID, so its model, files and tools come first; b.py, touched by both,
  // is listed once.
  EXPECT_EQ(
    to_json(*t).dump(),
    R"({"tokens":{"input":30,"output":3,"cache_read":0,"cache_creation":0,"input_uncached":30},"api_call_count":3,)"
    R"("model":"m-hex","completeness":"complete","session_id_match":"explicit",)"
    R"("subagent_tokens":{"input":5,"output":0,"cache_read":0,"cache_creation":0,"input_uncached":5},)"
    R"("files_touched":["b.py","c.py","a.py"],"tool_breakdown":{"Edit":1,"Read":1}})");
  // One checkpoint that is gone does not change the cause, and its id is still reported at its
  // place in the body.
  EXPECT_EQ(report.cause, ReadReport::Cause::read);
  EXPECT_EQ(report.checkpoint_ids, (std::vector<std::string>{ "999999999999", "abcdef012345", ulid }));
  // As with the model, the first named checkpoint that is here supplies the session id.
  EXPECT_EQ(EntireAdapter().get_agent_session_id_for_commit(squash, repo.root()), "s-hex");

  // With one of them here, the commit reads exactly as that checkpoint alone.
  const std::string alone = repo.commit_with_checkpoint(ulid);
  // The missing id comes first, so the reader must go on past it instead of giving up.
  const std::string one_here =
    repo.commit("Squash\n\nEntire-Checkpoint: 999999999999\nEntire-Checkpoint: " + ulid + "\n");
  EXPECT_EQ(to_json(*EntireAdapter().get_telemetry_for_commit(one_here, repo.root())).dump(),
            to_json(*EntireAdapter().get_telemetry_for_commit(alone, repo.root())).dump());
}

// A version outside the tested line is logged once per record, or counted for the caller to
// say once when the context tallies; a nightly build's "v" is no part of the number.
TEST(Telemetry, CliVersionTalliedOrLogged)
{
  // The major number is read as a whole, so 10.1 is outside 0.x. What follows it, such as a
  // nightly suffix, plays no part.
  const std::vector<std::pair<std::string, bool>> versions = {
    { "1.0.2", true },  { "v1.0.2", true }, { "v0.6.2-nightly.1", false },
    { "0.9.0", false }, { "10.1", true },
  };
  for (const auto& [version, outside] : versions) {
    SCOPED_TRACE(version);
    CheckpointRepo repo;
    repo.add_checkpoint(
      "a1b2c3d4e5f6",
      { { R"({"session_id": "s", "token_usage": {"output_tokens": 1}})", tool_line("Read") } },
      R"("cli_version": ")" + version + R"(")");
    const std::string commit = repo.commit_with_checkpoint("a1b2c3d4e5f6");
    {
      // The inner block ends this capture before the next one starts, so the lines logged here
      // cannot show up in the second check.
      LogCapture log;
      detail::ReadContext logging(repo.root());
      EXPECT_TRUE(detail::read_commit_telemetry(logging, commit));
      EXPECT_EQ(log.lines().size(), outside ? 1u : 0u);
    }
    LogCapture log;
    // The tally belongs to the context, so both reads have to share this one for the count to
    // reach 2.
    detail::ReadContext tallying(repo.root(), nullptr, { .tally_warnings = true });
    EXPECT_TRUE(detail::read_commit_telemetry(tallying, commit));
    EXPECT_TRUE(detail::read_commit_telemetry(tallying, commit));
    EXPECT_EQ(log.text(), "");
    using Tally = std::vector<std::pair<std::string, std::size_t>>;
    // The key is the version as stored, with its "v" if it has one. A version inside the tested
    // line leaves no entry, not one with a count of 0.
    EXPECT_EQ(tallying.tallied_versions(), (outside ? Tally{ { version, 2 } } : Tally{}));
  }
}
