// Tool calls of every agent Entire records: each session read where and as its agent writes
// them, by that agent's rule only, merged into one histogram.

#include "agents/entire/assemble/commit_telemetry.hpp"
#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/scan/checkpoint_transcripts.hpp"
#include "agents/entire/scan/transcript.hpp"
#include "support/checkpoint_repo.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using detail::TranscriptFormat;
using zelkor_test::CheckpointRepo;
using zelkor_test::LogCapture;
using zelkor_test::SessionFiles;

namespace {

// Ends every item with a line break, the last one too. An empty item becomes a blank line, which
// still takes up a line number when a session starts at a given line.
std::string lines(const std::vector<std::string>& items)
{
  std::string text;
  for (const auto& item : items) {
    text += item + "\n";
  }
  return text;
}

// `members` is pasted in just before the closing brace, so it must begin with a comma. For example
// `, "checkpoint_transcript_start": 1` becomes a sibling of token_usage. The single output token
// is there so that a session whose transcript is not read still yields telemetry.
std::string metadata(const std::string& agent, const std::string& members = "")
{
  return R"({"agent": ")" + agent + R"(", "token_usage": {"output_tokens": 1})" + members + "}";
}

// The call sits under message.content, after a text block that must not be counted. `input` is
// pasted in as JSON, not as a string, so it has to be valid JSON itself.
std::string claude(const std::string& name, const std::string& input = "{}")
{
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"ok"},)"
         R"({"type":"tool_use","id":"toolu_1","name":")" +
         name + R"(","input":)" + input + "}]}}";
}

// Differs from Claude's shape in where the blocks are: content is a member of the line itself, not
// of a message. The result inside the block must not disturb the count.
std::string compact(const std::string& name, const std::string& input = "{}")
{
  return R"({"v":1,"type":"assistant","agent":"x","ts":"2026-01-05T10:00:00Z","id":"a1","content":[)"
         R"({"type":"text","text":"ok"},{"type":"tool_use","id":"t1","name":")" +
         name + R"(","input":)" + input + R"(,"result":{"output":"done","status":"success"}}]})";
}

// Codex writes arguments as a string that holds JSON, so the text is dumped once more to quote and
// escape it. That keeps the outer line valid even when `arguments` is "not json", which some cases
// rely on.
std::string codex_call(const std::string& name, const std::string& arguments = R"({})")
{
  return R"({"timestamp":"2026-01-05T10:00:01.000Z","type":"response_item","payload":{"type":"function_call","name":")" +
         name + R"(","arguments":)" + Json(arguments).dump() + R"(,"call_id":"call_1"}})";
}

// The command is encoded twice: once as the cmd member of the arguments object, then as part of
// the string codex_call makes of that object.
std::string codex_command(const std::string& command)
{
  return codex_call("exec_command", Json{ { "cmd", command }, { "workdir", "/home/dev/p" } }.dump());
}

// Uses the toolCall type and an arguments member where Claude has tool_use and input, so the two
// formats cannot count each other's blocks.
std::string pi(const std::string& name)
{
  return R"({"type":"message","message":{"role":"assistant","content":[{"type":"text","text":"ok"},)"
         R"({"type":"toolCall","id":"c1","name":")" +
         name + R"(","arguments":{}}]}})";
}

// Runs the scanner on lines alone, without a repository, metadata or a start line. One scanner
// takes all the lines, so counts add up across them.
TranscriptSummary scan(TranscriptFormat format, const std::vector<std::string>& items)
{
  const auto owned = TextLines::from_lines(items);
  detail::TranscriptScanner scanner(format);
  for (const auto line : owned.lines()) {
    scanner.line(line);
  }
  return scanner.found().summary();
}

std::string breakdown_of(const TranscriptSummary& summary)
{
  return summary.tool_breakdown ? summary.tool_breakdown->dump() : "<none>";
}

std::string breakdown_of(const std::optional<agents::base::AgentTelemetry>& t)
{
  return !t ? "<absent>" : t->tool_breakdown.empty() ? "<none>" : t->tool_breakdown.dump();
}

// The prefix is needed because the report also holds notes such as "session 1: a Cursor transcript
// without tool calls to read; not read". Only a line that begins with "read " tells of a file that
// was opened.
bool read_any(const ReadReport& report, std::string_view file)
{
  return std::any_of(report.reads.begin(), report.reads.end(), [&](const std::string& line) {
    return line.starts_with("read ") && line.find(file) != std::string::npos;
  });
}

} // namespace

TEST(TranscriptScanner, EachFormatReadsOnlyItsOwnShape)
{
  // One line of each agent's shape; every format counts its own and nothing of the others.
  const std::vector<std::string> shapes = {
    claude("Read"),
    R"({"type":"tool_use","name":"TopLevel"})",
    compact("Grep"),
    codex_call("update_plan"),
    R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch"}})",
    pi("edit"),
  };
  // The claude format counts two of the six lines because it accepts a tool_use both inside
  // message.content and as a line of its own. The codex format also counts two, a function_call
  // and a custom_tool_call.
  const std::vector<std::pair<TranscriptFormat, std::string>> cases = {
    { TranscriptFormat::claude, R"({"Read":1,"TopLevel":1})" },
    { TranscriptFormat::compact, R"({"Grep":1})" },
    { TranscriptFormat::codex, R"({"update_plan":1,"apply_patch":1})" },
    { TranscriptFormat::pi, R"({"edit":1})" },
  };
  // Each format gets the full list, so the five or four lines meant for the others are checked as
  // ignored in the same step.
  for (const auto& [format, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(breakdown_of(scan(format, shapes)), expected);
  }
}

TEST(TranscriptScanner, Cases)
{
  struct Case
  {
    const char* name;
    // Selects the one rule that reads the lines. The same command text can count differently under
    // each: a zelkor command in compact's Bash becomes a zelkor:cli key, while in Pi's bash it
    // stays "bash".
    TranscriptFormat format;
    std::vector<std::string> lines;
    // Compared as dumped text, so key order counts as well as the numbers. For the allowlist case,
    // "cat secret.txt" and "cd repo && zelkor telemetry" both stay exec_command, giving 2, and
    // only the command that begins with zelkor gets a key of its own.
    std::string breakdown;
    // Empty unless a case sets it, and it is compared in every case. So the Codex and Pi cases
    // that call Skill also check that these formats give no skill names, though the call itself is
    // counted.
    std::vector<std::string> skills = {};
  };
  // Calls with an empty, missing or non-string name add nothing, and neither does "mcp__zelkor__"
  // with no tool after it. Arguments that cannot be used are different: the six lines of that case
  // have broken JSON, an array as cmd, another member name, an array at the top, an object instead
  // of a string, and no arguments, yet all six still count as exec_command.
  const std::vector<Case> cases = {
    { "compact: Claude's key rules on the line's own content",
      TranscriptFormat::compact,
      { compact("Bash", R"({"command":"zelkor telemetry"})"),
        compact("Bash", R"({"command":"ls"})"),
        compact("mcp__zelkor__add_memory"),
        compact("Skill", R"({"skill":"zelkor-review"})"),
        compact("mcp__zelkor__") },
      R"({"zelkor:cli:telemetry":1,"Bash":1,"zelkor:mcp:add_memory":1,"Skill":1})",
      { "zelkor-review" } },
    { "compact: only tool_use blocks of the top-level content",
      TranscriptFormat::compact,
      { R"({"v":1,"type":"tool_use","name":"Top","message":{"content":[{"type":"tool_use","name":"Nested"}]}})",
        R"({"v":1,"content":[{"type":"tool_result","name":"R"},{"type":"toolCall","name":"P"},{"name":"U"}]})",
        R"({"v":1,"content":{"type":"tool_use","name":"NotAnArray"}})" },
      "<none>" },
    { "codex: exec_command through the allowlist",
      TranscriptFormat::codex,
      { codex_command("zelkor auth login --no-browser"),
        codex_command("cat secret.txt"),
        codex_command("cd repo && zelkor telemetry") },
      R"({"zelkor:cli:auth login":1,"exec_command":2})" },
    { "codex: arguments without a usable cmd",
      TranscriptFormat::codex,
      { codex_call("exec_command", "not json"),
        codex_call("exec_command", R"({"cmd":["zelkor","sync"]})"),
        codex_call("exec_command", R"({"command":"zelkor telemetry"})"),
        codex_call("exec_command", R"(["zelkor telemetry"])"),
        R"({"type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":{"cmd":"zelkor telemetry"}}})",
        R"({"type":"response_item","payload":{"type":"function_call","name":"exec_command"}})" },
      R"({"exec_command":6})" },
    { "codex: the last cmd of the arguments counts, escapes unescaped",
      TranscriptFormat::codex,
      { codex_call("exec_command", R"({"cmd":"ls","cmd":"zelkor\u0020state diff"})") },
      R"({"zelkor:cli:state diff":1})" },
    { "codex: only exec_command reads a command",
      TranscriptFormat::codex,
      { codex_call("shell", R"({"cmd":"zelkor telemetry"})"),
        codex_call("write_stdin", R"({"chars":"zelkor telemetry\n"})"),
        codex_call("Bash", R"({"command":"zelkor telemetry"})") },
      R"({"shell":1,"write_stdin":1,"Bash":1})" },
    { "codex: names",
      TranscriptFormat::codex,
      { codex_call("mcp__zelkor__search_memories"),
        codex_call("mcp__zelkor__"),
        codex_call("Skill", R"({"skill":"zelkor-review"})"),
        R"({"type":"response_item","payload":{"type":"function_call","name":""}})",
        R"({"type":"response_item","payload":{"type":"function_call","name":7}})",
        R"({"type":"response_item","payload":{"type":"function_call"}})" },
      R"({"zelkor:mcp:search_memories":1,"Skill":1})" },
    { "codex: other payloads and lines",
      TranscriptFormat::codex,
      { R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c","output":"x","name":"Out"}})",
        R"({"type":"response_item","payload":{"type":"reasoning","name":"R"}})",
        R"({"type":"event_msg","payload":{"type":"exec_command_end","name":"E"}})",
        R"({"type":"response_item","payload":[{"type":"function_call","name":"A"}]})",
        R"({"type":"function_call","name":"TopLevel"})",
        R"({"payload":{"type":"function_call","type":"message","name":"LastTypeWins"}})" },
      "<none>" },
    { "pi: toolCall blocks by name only",
      TranscriptFormat::pi,
      { R"({"type":"message","message":{"role":"assistant","content":[{"type":"thinking","thinking":"t"},)"
        R"({"type":"toolCall","name":"bash","arguments":{"command":"zelkor telemetry"}},)"
        R"({"type":"toolCall","name":"mcp__zelkor__x"},{"type":"toolCall","name":""},{"type":"toolCall"},)"
        R"({"type":"tool_use","name":"NotPi"}]}})",
        pi("Skill") },
      R"({"bash":1,"zelkor:mcp:x":1,"Skill":1})" },
    { "a type written with escapes is the same type",
      TranscriptFormat::claude,
      { R"({"type":"tool\u005fuse","name":"Escaped"})" },
      R"({"Escaped":1})" },
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, since all cases share the same two checks.
    SCOPED_TRACE(c.name);
    const auto summary = scan(c.format, c.lines);
    EXPECT_EQ(breakdown_of(summary), c.breakdown);
    EXPECT_EQ(summary.skills_used, c.skills);
  }
}

TEST(AgentTranscripts, ACheckpointPerAgent)
{
  // Every session also has the files it must not be read from, holding a tool of their own.
  const std::string raw_claude = lines({ claude("FromRaw") });
  // One JSON document with a tool_use inside messages. If it were ever read as transcript lines
  // and searched deeply, FromDocument would show up in the breakdown.
  const std::string document = R"({"sessionId":"s","messages":[{"type":"tool_use","name":"FromDocument"}]})";
  struct Case
  {
    const char* name;
    // Holds the metadata, the raw transcript and the compact one, in that order. Either transcript
    // may be nullopt, which leaves that file out of the checkpoint.
    SessionFiles session;
    std::string breakdown;
    // Checked apart from the breakdown, because an empty breakdown alone cannot tell a file that
    // was not opened from one that was opened and held nothing to count.
    bool reads_raw;
    bool reads_compact;
  };
  // Start values count lines from 0 and include blank ones. Codex with start 1 skips "earlier" and
  // begins at session_meta. Copilot with compact start 2 skips Old and the blank line and counts
  // view and Bash; were blank lines not numbered, view would be lost. With a compact transcript,
  // Codex, Copilot and Cursor read that one, while Claude Code and unknown agents keep to the raw
  // file.
  const std::vector<Case> cases = {
    { "Claude Code: the raw transcript, even with a compact one",
      { metadata("Claude Code"), raw_claude, lines({ compact("FromCompact") }) },
      R"({"FromRaw":1})",
      true,
      false },
    { "Factory AI Droid",
      { metadata("Factory AI Droid"),
        lines(
          { R"({"type":"message","message":{"role":"assistant","content":[{"type":"tool_use","name":"Edit"}]}})" }),
        std::nullopt },
      R"({"Edit":1})",
      true,
      false },
    { "Codex: rollout lines from its part on",
      { metadata("Codex", R"(, "checkpoint_transcript_start": 1)"),
        lines(
          { codex_call("earlier"),
            R"({"timestamp":"t","type":"session_meta","payload":{"id":"x","cwd":"/p"}})",
            codex_command("zelkor auth login --no-browser"),
            R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"call_1","output":"ok"}})",
            codex_call("update_plan"),
            claude("ClaudeShaped") }),
        std::nullopt },
      R"({"zelkor:cli:auth login":1,"update_plan":1})",
      true,
      false },
    { "Codex with a compact transcript: only that one",
      { metadata("Codex"), lines({ codex_call("FromRaw") }), lines({ compact("FromCompact") }) },
      R"({"FromCompact":1})",
      false,
      true },
    { "Pi",
      { metadata("Pi"), lines({ pi("read"), claude("ClaudeShaped") }), std::nullopt },
      R"({"read":1})",
      true,
      false },
    { "Copilot CLI with a compact transcript from its start",
      { metadata("Copilot CLI", R"(, "compact_transcript_start": 2, "checkpoint_transcript_start": 1)"),
        lines({ R"({"type":"tool.execution_complete","data":{"toolName":"bash"}})" }),
        lines({ compact("Old"),
                "",
                compact("view"),
                compact("Bash", R"({"command":"zelkor state diff a b"})") }) },
      R"({"view":1,"zelkor:cli:state diff":1})",
      false,
      true },
    { "Copilot CLI without one: nothing read",
      { metadata("Copilot CLI"),
        lines({ R"({"type":"tool.execution_complete","data":{"toolName":"bash"}})" }),
        std::nullopt },
      "<none>",
      false,
      false },
    { "Cursor without one: nothing read",
      { metadata("Cursor"), lines({ claude("Unwritten") }), std::nullopt },
      "<none>",
      false,
      false },
    { "Cursor with one",
      { metadata("Cursor"), raw_claude, lines({ compact("Glob") }) },
      R"({"Glob":1})",
      false,
      true },
    { "Gemini CLI: one document, not read",
      { metadata("Gemini CLI"), document, std::nullopt },
      "<none>",
      false,
      false },
    { "OpenCode: one document, not read",
      { metadata("OpenCode"), document, std::nullopt },
      "<none>",
      false,
      false },
    { "an unknown agent reads as Claude Code",
      { metadata("Aider"), raw_claude, lines({ compact("FromCompact") }) },
      R"({"FromRaw":1})",
      true,
      false },
    { "no agent reads as Claude Code",
      { R"({"token_usage": {"output_tokens": 1}})", raw_claude, std::nullopt },
      R"({"FromRaw":1})",
      true,
      false },
  };
  CheckpointRepo repo;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Checkpoint ids here have twelve characters: ten fixed ones and the case's index in two
    // digits. Index 3 gives a1b2c3d4e503. Without the padding, cases 0 to 9 would get eleven.
    const std::string id = "a1b2c3d4e5" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    const std::string commit = repo.commit_with_sessions(id, { c.session });
    // Listing is switched on because read_any looks for its answer in these lines. A fresh report
    // for each case keeps the reads of earlier cases out.
    ReadReport report{ .list_reads = true };
    // Must exist before the adapter runs to catch what it logs.
    LogCapture log;
    const auto t = EntireAdapter().get_telemetry_for_commit(commit, repo.root(), &report);
    EXPECT_EQ(breakdown_of(t), c.breakdown);
    EXPECT_EQ(read_any(report, "full.jsonl"), c.reads_raw);
    EXPECT_EQ(read_any(report, "transcript.jsonl"), c.reads_compact);
    // A session read for nothing warns of nothing.
    EXPECT_EQ(log.text(), "");
    // Not reading a transcript changes no other field.
    ASSERT_TRUE(t);
    // The 1 comes from the metadata, so it has to be there even for the agents whose transcript is
    // left alone.
    EXPECT_EQ(t->tokens.output, 1);
  }
}

TEST(AgentTranscripts, MixedSessionsMakeOneHistogramInManifestOrder)
{
  CheckpointRepo repo;
  const std::vector<SessionFiles> sessions = {
    { metadata("Claude Code", R"(, "checkpoint_transcript_start": 1)"),
      lines({ claude("Earlier"),
              claude("Read"),
              claude("Bash", R"({"command":"zelkor auth login --no-browser"})"),
              claude("Skill", R"({"skill":"zelkor-review"})"),
              claude("Read") }),
      std::nullopt },
    { metadata("Cursor"), lines({ claude("Unwritten") }), std::nullopt },
    { metadata("Codex", R"(, "checkpoint_transcript_start": 1)"),
      lines({ codex_call("earlier"),
              codex_command("zelkor auth login --no-browser"),
              codex_call("apply_patch") }),
      std::nullopt },
    { metadata("Pi"), lines({ pi("Read") }), lines({ compact("Skill", R"({"skill":"pdf"})") }) },
  };
  ReadReport report{ .list_reads = true };
  const auto t = EntireAdapter().get_telemetry_for_commit(
    repo.commit_with_sessions("a1b2c3d4e5f6", sessions), repo.root(), &report);
  ASSERT_TRUE(t);
  // Read is 2 from Claude alone; Pi's raw Read would make it 3 if that file were read beside the
  // compact one. The login command is one each from Claude and Codex under one key, and Skill is
  // one each from Claude and Pi's compact transcript.
  EXPECT_EQ(t->tool_breakdown.dump(), R"({"Read":2,"zelkor:cli:auth login":2,"Skill":2,"apply_patch":1})");
  // Skills keep the order of the sessions: zelkor-review from the first, pdf from the last.
  EXPECT_EQ(t->skills_used, (std::vector<std::string>{ "zelkor-review", "pdf" }));
  // The pdf skill is listed among the skills used but left out here, since this field holds only
  // zelkor's own.
  EXPECT_EQ(t->zelkor_tool_usage.dump(), R"({"skills":["zelkor-review"]})");
  // Sessions are numbered from 0, so the Cursor session, second in the list, is session 1.
  EXPECT_NE(std::find(report.reads.begin(),
                      report.reads.end(),
                      "session 1: a Cursor transcript without tool calls to read; not read"),
            report.reads.end());

  // The Claude Code session alone gives exactly its own part of that histogram.
  const auto claude_only = EntireAdapter().get_telemetry_for_commit(
    repo.commit_with_sessions("a1b2c3d4e5f7", { sessions[0] }), repo.root());
  // Compared with the full histogram, only the login and Skill counts drop by one and apply_patch
  // is gone, which is exactly what the other sessions added.
  EXPECT_EQ(breakdown_of(claude_only), R"({"Read":2,"zelkor:cli:auth login":1,"Skill":1})");
}

TEST(AgentTranscripts, OnlyListedReadsCountForTheWarning)
{
  CheckpointRepo repo;
  // Sessions without a file to read are not listed; a listed compact transcript that is missing
  // is.
  const std::vector<SessionFiles> sessions = {
    { metadata("Cursor"), std::nullopt, std::nullopt },
    { metadata("Gemini CLI"), std::nullopt, std::nullopt },
  };
  LogCapture quiet;
  EXPECT_EQ(breakdown_of(EntireAdapter().get_telemetry_for_commit(
              repo.commit_with_sessions("a1b2c3d4e5f6", sessions), repo.root())),
            "<none>");
  EXPECT_EQ(quiet.text(), "");

  // Session 0 lists both transcripts, but only the raw file is stored. Codex chooses the compact
  // one because the manifest lists it, and does not fall back to full.jsonl when it turns out to
  // be missing. Session 1 lists no transcript and so stays out of the count.
  repo.set_checkpoint_ref(
    "0123456789ab",
    { { "metadata.json",
        R"({"sessions": [{"metadata": "/0/metadata.json", "transcript": "/0/full.jsonl",)"
        R"( "compact_transcript": "/0/transcript.jsonl"}, {"metadata": "/1/metadata.json"}]})" },
      { "0/metadata.json", metadata("Codex") },
      { "0/full.jsonl", lines({ codex_call("NotRead") }) },
      { "1/metadata.json", metadata("Cursor") } });
  LogCapture log;
  EXPECT_EQ(breakdown_of(EntireAdapter().get_telemetry_for_commit(repo.commit_with_checkpoint("0123456789ab"),
                                                                  repo.root())),
            "<none>");
  // The count is 1 although there are two sessions and session 0 lists two paths: only the one
  // transcript chosen for reading is counted. Comparing the whole list also shows that nothing
  // else was logged.
  EXPECT_EQ(
    log.lines(),
    std::vector<std::string>{
      "warning: Entire manifest listed 1 transcript(s) but none were readable for checkpoint 0123456789ab" });
}

TEST(AgentTranscripts, OlderLayoutByItsSessionsAgent)
{
  CheckpointRepo repo;
  // In this layout the id is split after its second character: c0ffee012345 is stored under
  // c0/ffee012345, with a numbered directory for each session and no manifest beside them.
  repo.set_checkpoints(
    { { "c0/ffee012345/0/metadata.json", metadata("Codex", R"(, "checkpoint_transcript_start": 1)") },
      { "c0/ffee012345/0/full.jsonl", lines({ codex_call("earlier"), codex_call("apply_patch") }) },
      { "c1/ffee012345/0/metadata.json", metadata("Cursor") },
      { "c1/ffee012345/0/full.jsonl", lines({ claude("Unwritten") }) } });
  EXPECT_EQ(breakdown_of(EntireAdapter().get_telemetry_for_commit(repo.commit_with_checkpoint("c0ffee012345"),
                                                                  repo.root())),
            R"({"apply_patch":1})");
  // The Cursor checkpoint does hold a full.jsonl with a call in Claude's shape, so the report is
  // needed to show that the file was passed over and not merely found empty.
  ReadReport report{ .list_reads = true };
  EXPECT_EQ(breakdown_of(EntireAdapter().get_telemetry_for_commit(
              repo.commit_with_checkpoint("c1ffee012345"), repo.root(), &report)),
            "<none>");
  EXPECT_FALSE(read_any(report, "full.jsonl"));
}

// Sessions read at the same time, and a file that several sessions name from the same line read
// once: the findings, the notes and the warning are those of reading the files one after the
// other in manifest order, and the sessions' lines kept (read_session_lines) scan to the same.
TEST(AgentTranscripts, ReadAtOnceAsReadOneAfterTheOther)
{
  CheckpointRepo repo;
  // Seven sessions, where index 2 repeats index 0 and index 6 takes the same transcript with a
  // metadata file of its own. Index 4 names a file that is not stored, and index 5 is an agent
  // whose raw transcript is not read.
  const Json manifest = { { "sessions",
                            {
                              { { "metadata", "/0/metadata.json" }, { "transcript", "/0/full.jsonl" } },
                              { { "metadata", "/1/metadata.json" },
                                { "transcript", "/1/full.jsonl" },
                                { "compact_transcript", "/1/transcript.jsonl" } },
                              // The first session's files again: read once, counted twice.
                              { { "metadata", "/0/metadata.json" }, { "transcript", "/0/full.jsonl" } },
                              { { "metadata", "/3/metadata.json" }, { "transcript", "/3/full.jsonl" } },
                              { { "metadata", "/4/metadata.json" }, { "transcript", "/4/missing.jsonl" } },
                              { { "metadata", "/5/metadata.json" }, { "transcript", "/5/full.jsonl" } },
                              // The first session's transcript from another line: a read of its own.
                              { { "metadata", "/6/metadata.json" }, { "transcript", "/0/full.jsonl" } },
                            } } };
  // Start 2 in session 6 leaves only the third line of 0/full.jsonl, the Skill call. A different
  // start line is what makes this a separate read of the same file.
  repo.set_checkpoint_ref(
    "a1b2c3d4e5f6",
    { { "metadata.json", manifest.dump() },
      { "0/metadata.json", metadata("Claude Code") },
      { "0/full.jsonl",
        lines({ claude("Read"),
                claude("Bash", R"({"command":"zelkor status"})"),
                claude("Skill", R"({"skill":"zelkor-review"})") }) },
      { "1/metadata.json", metadata("Codex") },
      { "1/full.jsonl", lines({ codex_call("NotRead") }) },
      { "1/transcript.jsonl", lines({ compact("Grep"), compact("Skill", R"({"skill":"pdf"})") }) },
      { "3/metadata.json", metadata("Pi") },
      { "3/full.jsonl", lines({ pi("Read"), pi("Write") }) },
      { "4/metadata.json", metadata("Claude Code") },
      { "5/metadata.json", metadata("Cursor") },
      { "5/full.jsonl", lines({ claude("Unwritten") }) },
      { "6/metadata.json", metadata("Claude Code", R"(, "checkpoint_transcript_start": 2)") } });
  const std::string commit = repo.commit_with_checkpoint("a1b2c3d4e5f6");

  // Every session's lines kept, one file after the other.
  ReadReport lines_report{ .list_reads = true };
  // Lives outside the block so that the merged calls outlast the context they were read with.
  detail::ToolCalls kept;
  {
    // One read at a time gives the reference order that the runs below are compared with.
    detail::ReadContext context(repo.root(), &lines_report, { .parallel_reads = 1 });
    const auto checkpoint = detail::read_commit_checkpoint(context, commit);
    // The optional is dereferenced right after, so the test has to stop if no checkpoint was
    // found.
    ASSERT_TRUE(checkpoint);
    // The callback gets one session at a time, and appending in that order gives the keys their
    // order. The repeated session must arrive here again even though its file is read once, or its
    // calls would be counted once only.
    detail::read_session_lines(context, *checkpoint, [&](detail::SessionLines&& session) {
      kept.append(detail::scan_session(session));
    });
  }
  const TranscriptSummary expected = kept.summary();
  // Read is one each from sessions 0, 2 and 3. Skill is one each from sessions 0, 1, 2 and 6. The
  // status command comes from sessions 0 and 2, Grep from session 1 and Write from session 3.
  // Pinning the numbers keeps the comparisons below from passing on two results that are wrong in
  // the same way.
  EXPECT_EQ(expected.tool_breakdown->dump(),
            R"({"Read":3,"zelkor:cli:status":2,"Skill":4,"Grep":1,"Write":1})");
  // The first session's file from its first line is read once; from line 2, once more.
  const std::string first = "read refs/entire/checkpoints/f6/a1b2c3d4e5f6:0/full.jsonl (505 bytes)";
  EXPECT_EQ(std::count(lines_report.reads.begin(), lines_report.reads.end(), first), 2);
  // The read for session 6 comes last because the report follows the manifest, while the shared
  // read is listed with the first session that needs it.
  EXPECT_EQ(lines_report.reads.back(), first);
  EXPECT_NE(std::find(lines_report.reads.begin(),
                      lines_report.reads.end(),
                      "session 5: a Cursor transcript without tool calls to read; not read"),
            lines_report.reads.end());

  // The first run reads one file at a time with streaming of large blobs off, the second uses the
  // default options. Both have to match the reference in every field.
  for (const detail::ReadOptions options :
       { detail::ReadOptions{ .parallel_reads = 1, .stream_large_blobs = false }, detail::ReadOptions{} }) {
    SCOPED_TRACE(options.parallel_reads);
    ReadReport report{ .list_reads = true };
    detail::ReadContext context(repo.root(), &report, options);
    const auto checkpoint = detail::read_commit_checkpoint(context, commit);
    ASSERT_TRUE(checkpoint);
    // Starts after the checkpoint is read, so it holds only what the scan itself logs.
    LogCapture log;
    const TranscriptSummary found = detail::scan_transcripts(context, *checkpoint);
    // Compares the values themselves, with no check that they are present; the reference was
    // already pinned above.
    EXPECT_EQ(found.tool_breakdown, expected.tool_breakdown);
    EXPECT_EQ(found.skills_used, expected.skills_used);
    EXPECT_EQ(found.zelkor_tool_usage, expected.zelkor_tool_usage);
    // Session 4's missing file gives no warning here, because other listed transcripts were
    // readable.
    EXPECT_EQ(log.text(), "");
    // Compares the order of the lines as well as their content, so listing files as they finish,
    // instead of in manifest order, would fail here.
    EXPECT_EQ(report.reads, lines_report.reads);
  }
}
