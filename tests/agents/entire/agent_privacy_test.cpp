// The real `zelkor telemetry --verbose` on sessions of every agent and transcript format, with a
// secret in every member the reader must not take: arguments, results, outputs, text, thinking,
// ids and the files it must not read at all. None appears in the record, a log line or a notice.

#include "host/json.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/zelkor_run.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using zelkor_test::CheckpointRepo;
using zelkor_test::SessionFiles;

namespace {

// The JSON is joined from strings, so `agent` goes in unescaped and must hold no quote or
// backslash. The test passes 1 output token where it expects a record and 0 where it expects the
// notice, so that tokens alone cannot make the second commit usable.
std::string metadata(const std::string& agent, int output_tokens)
{
  return R"({"agent": ")" + agent + R"(", "token_usage": {"output_tokens": )" +
         std::to_string(output_tokens) + "}}";
}

// The raw string opens with a line break, so the first line is blank. The test expects one count
// each for the zelkor command (as its subcommand, memory add), the curl command (as plain Bash),
// Read, Skill and the mcp__zelkor__ call on a line of its own. Apart from the subcommand, the
// skill's name is the only part of an input that may reach the record.
const std::string k_claude = R"(
{"type":"user","message":{"role":"user","content":"SECRET-prompt"},"cwd":"/home/SECRET-cwd"}
{"type":"assistant","message":{"content":[{"type":"thinking","thinking":"SECRET-thinking"},{"type":"text","text":"SECRET-text"},{"type":"tool_use","id":"SECRET-id","name":"Bash","input":{"command":"zelkor memory add SECRET-name SECRET-content","description":"SECRET-desc"}},{"type":"tool_use","name":"Bash","input":{"command":"curl -H 'Authorization: SECRET-token' x"}},{"type":"tool_use","name":"Read","input":{"file_path":"/SECRET-file"}},{"type":"tool_use","name":"Skill","input":{"skill":"zelkor-review","args":"SECRET-args"}}]}}
{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"x","content":"SECRET-result"}]},"toolUseResult":{"stdout":"SECRET-stdout"}}
{"type":"tool_use","name":"mcp__zelkor__add_memory","input":{"content":"SECRET-mcp"}}
)";

// Three exec_command calls take different paths: "cat secret.txt" is no zelkor command, the second
// has arguments cut off inside the JSON string, and the third is a whole zelkor command. The first
// two stay exec_command, which gives its count of 2, and the third becomes memory add. The cut-off
// text begins with zelkor, so a reader that quoted what it failed to parse would show the marker.
const std::string k_codex = R"(
{"timestamp":"2026-01-05T10:00:00.000Z","type":"session_meta","payload":{"id":"0199a1","cwd":"/home/SECRET-cwd","instructions":"SECRET-instructions","git":{"repository_url":"https://SECRET-token@example.com/r.git"}}}
{"timestamp":"2026-01-05T10:00:00.001Z","type":"turn_context","payload":{"cwd":"/home/SECRET-cwd","model":"gpt-5-codex","user_instructions":"SECRET-user-instructions"}}
{"timestamp":"2026-01-05T10:00:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"SECRET-prompt"}]}}
{"timestamp":"2026-01-05T10:00:01.001Z","type":"event_msg","payload":{"type":"user_message","message":"SECRET-prompt"}}
{"timestamp":"2026-01-05T10:00:02.000Z","type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":"SECRET-reasoning"}],"encrypted_content":"SECRET-encrypted"}}
{"timestamp":"2026-01-05T10:00:03.000Z","type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"cat secret.txt\",\"workdir\":\"/home/SECRET-workdir\"}","call_id":"call_SECRET-id"}}
{"timestamp":"2026-01-05T10:00:03.500Z","type":"event_msg","payload":{"type":"exec_command_end","call_id":"call_1","stdout":"SECRET-stdout","aggregated_output":"SECRET-aggregated","exit_code":0}}
{"timestamp":"2026-01-05T10:00:04.000Z","type":"response_item","payload":{"type":"function_call_output","call_id":"call_1","output":"SECRET-output"}}
{"timestamp":"2026-01-05T10:00:05.000Z","type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"zelkor SECRET-unfinished","call_id":"call_2"}}
{"timestamp":"2026-01-05T10:00:06.000Z","type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"zelkor memory add SECRET-name SECRET-content\",\"justification\":\"SECRET-justification\"}","call_id":"call_3"}}
{"timestamp":"2026-01-05T10:00:07.000Z","type":"response_item","payload":{"type":"custom_tool_call","status":"completed","call_id":"call_4","name":"apply_patch","input":"*** Begin Patch\n*** Add File: SECRET-file\n+SECRET-patch\n*** End Patch\n"}}
{"timestamp":"2026-01-05T10:00:07.100Z","type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"call_4","output":"SECRET-patch-output"}}
{"timestamp":"2026-01-05T10:00:08.000Z","type":"response_item","payload":{"type":"function_call","name":"update_plan","arguments":"{\"plan\":[{\"step\":\"SECRET-step\",\"status\":\"completed\"}],\"explanation\":\"SECRET-explanation\"}","call_id":"call_5"}}
{"timestamp":"2026-01-05T10:00:09.000Z","type":"event_msg","payload":{"type":"agent_message","message":"SECRET-agent-message"}}
{"timestamp":"2026-01-05T10:00:09.001Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"SECRET-answer"}]}}
)";

// Pi's calls count by name only, so the zelkor command here adds to "bash" and not to memory add.
// That is also why this session can stay unfiltered in the commit that must be unusable.
const std::string k_pi = R"(
{"type":"session","version":3,"id":"p1","cwd":"/home/SECRET-cwd"}
{"type":"message","id":"m1","message":{"role":"user","content":[{"type":"text","text":"SECRET-prompt"}]}}
{"type":"message","id":"m2","message":{"role":"assistant","content":[{"type":"thinking","thinking":"SECRET-thinking"},{"type":"text","text":"SECRET-text"},{"type":"toolCall","id":"SECRET-call-id","name":"bash","arguments":{"command":"zelkor memory add SECRET-pi"}},{"type":"toolCall","id":"c2","name":"read","arguments":{"path":"/SECRET-path"}}]}}
{"type":"message","id":"m3","message":{"role":"toolResult","toolCallId":"c2","toolName":"read","content":[{"type":"text","text":"SECRET-result"}]}}
)";

// Each tool_use carries its result inside the same block, so the reader passes the output on its
// way to the next name. Bash, view and Skill give one count each, with Bash counted as memory add.
const std::string k_compact = R"(
{"v":1,"type":"user","agent":"copilot-cli","ts":"2026-01-05T10:00:00Z","id":"u1","content":[{"text":"SECRET-prompt"}]}
{"v":1,"type":"assistant","agent":"copilot-cli","ts":"2026-01-05T10:00:01Z","id":"a1","model":"gpt-5","input_tokens":10,"output_tokens":5,"content":[{"type":"thinking","thinking":"SECRET-thinking"},{"type":"text","text":"SECRET-text"},{"type":"tool_use","id":"SECRET-tool-id","name":"Bash","input":{"command":"zelkor memory add SECRET-compact","description":"SECRET-description"},"result":{"output":"SECRET-result","status":"success"}},{"type":"tool_use","id":"t2","name":"view","input":{"path":"/SECRET-path"},"result":{"output":"SECRET-view-output","status":"success"}},{"type":"tool_use","name":"Skill","input":{"skill":"zelkor-review","args":"SECRET-args"},"result":{"output":"SECRET-skill-output"}}]}
)";

// Both Copilot sessions carry this text as their raw transcript. Its "bash" must not be counted:
// the single "bash" in the expected breakdown is Pi's.
const std::string k_copilot_events =
  R"({"type":"tool.execution_complete","data":{"toolName":"bash","arguments":{"command":"SECRET-copilot"},"result":{"content":"SECRET-copilot-result"}}})";
// The block has the shape Claude Code writes, and the marker is the tool's name. Reading this
// session by Claude's rule would therefore put the marker into the breakdown as a key.
const std::string k_cursor =
  R"({"role":"assistant","message":{"content":[{"type":"tool_use","name":"SECRET-cursor"}]}})";
const std::string k_gemini =
  R"({"sessionId":"g","messages":[{"type":"gemini","content":"SECRET-gemini","toolCalls":[{"name":"run_shell_command","args":{"command":"SECRET-gemini-cmd"}}]}]})";

// Every lines of `text` but those that call zelkor.
std::string without_zelkor_calls(const std::string& text)
{
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    // When no line break is left, find gives npos and min turns it into the text's size, so a last
    // line without a break is still handled.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    // The space after the name matters: it matches a command line such as "zelkor memory add" but
    // not "mcp__zelkor__add_memory" or "zelkor-review". A match drops the whole line with every
    // call on it.
    if (line.find("zelkor ") == std::string::npos) {
      kept += line + "\n";
    }
    // Steps over the line break. After a last line without one, start is size + 1, which still
    // ends the loop.
    start = end + 1;
  }
  return kept;
}

// A session of every agent and format, with `output_tokens` each. Without zelkor calls nothing
// in them makes a record usable.
std::vector<SessionFiles> sessions(int output_tokens, bool zelkor_calls)
{
  // The order here is the manifest order, and it decides the order of the keys in the expected
  // breakdown. With zelkor calls there are seven sessions, without them five.
  std::vector<SessionFiles> all;
  // Claude's session is left out whole because the line filter would not be enough: its
  // mcp__zelkor__add_memory line has no "zelkor " in it and would stay.
  if (zelkor_calls) {
    all.push_back({ metadata("Claude Code", output_tokens), k_claude, std::nullopt });
  }
  // After filtering, Codex still has one exec_command, apply_patch and update_plan, so the
  // unusable commit does have tool calls, just none of zelkor's.
  all.push_back({ metadata("Codex", output_tokens),
                  zelkor_calls ? k_codex : without_zelkor_calls(k_codex),
                  std::nullopt });
  all.push_back({ metadata("Pi", output_tokens), k_pi, std::nullopt });
  // The compact transcript has all its calls on one line, and that line holds a zelkor command, so
  // filtering would leave no calls to read.
  if (zelkor_calls) {
    all.push_back({ metadata("Copilot CLI", output_tokens), k_copilot_events, k_compact });
  }
  all.push_back({ metadata("Copilot CLI", output_tokens), k_copilot_events, std::nullopt });
  all.push_back({ metadata("Cursor", output_tokens), k_cursor, std::nullopt });
  all.push_back({ metadata("Gemini CLI", output_tokens), k_gemini, std::nullopt });
  return all;
}

void expect_no_secret(const zelkor_precommit::foundation::ProcessResult& run)
{
  // Every planted marker contains "SECRET" in capitals, so one search covers them all.
  // "secret.txt" comes from the Codex command "cat secret.txt" and needs its own search because
  // find is case-sensitive.
  for (const std::string secret : { "SECRET", "secret.txt" }) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << "on standard output:\n" << run.out;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << "on standard error:\n" << run.err;
  }
}

} // namespace

TEST(AgentPrivacy, NoSecretOfAnyFormatInTheRecordTheLogOrTheNotice)
{
  CheckpointRepo repo;
  const std::string usable = repo.commit_with_sessions("a1b2c3d4e5f6", sessions(1, true));
  const auto run =
    zelkor_test::run_zelkor({ "telemetry", usable, "--repo", repo.root().string(), "--json", "--verbose" });
  // Stops here on failure, since the output would then not be a record to parse.
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto record = zelkor_precommit::Json::parse(run.out);
  // Keys stand in order of first appearance over the sessions. Memory add is 3 from Claude, Codex
  // and the compact transcript, and Skill is 2 from Claude and the compact transcript. The exact
  // match also shows that the sessions were really read, without which finding no marker would
  // prove nothing.
  EXPECT_EQ(record["tool_breakdown"].dump(),
            R"({"zelkor:cli:memory add":3,"Bash":1,"Read":1,"Skill":2,"zelkor:mcp:add_memory":1,)"
            R"("exec_command":2,"apply_patch":1,"update_plan":1,"bash":1,"read":1,"view":1})");
  // Two sessions name this skill, yet it is listed once.
  EXPECT_EQ(record["skills_used"].dump(), R"(["zelkor-review"])");
  // The debug lines were on: the reads are listed.
  EXPECT_NE(run.err.find("debug: "), std::string::npos) << run.err;
  // Names a transcript that was read, so the search of standard error below runs over real debug
  // lines.
  EXPECT_NE(run.err.find("0/full.jsonl"), std::string::npos) << run.err;
  expect_no_secret(run);

  // Nothing usable: the notice instead of a record, read with the same transcripts.
  const std::string unusable = repo.commit_with_sessions("0123456789ab", sessions(0, false));
  const auto notice =
    zelkor_test::run_zelkor({ "telemetry", unusable, "--repo", repo.root().string(), "--verbose" });
  // A commit without usable telemetry ends with status 1 and a message on standard error. That
  // path has to be free of markers too.
  EXPECT_EQ(notice.exit_status, 1);
  EXPECT_NE(notice.err.find("No agent telemetry"), std::string::npos) << notice.err;
  expect_no_secret(notice);
}
