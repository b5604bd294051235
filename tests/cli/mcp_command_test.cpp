// `zelkor mcp`: the add_memory tool through the real executable and a recording service.

#include "host/json.hpp"
#include "support/recording_server.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_test::RecordingServer;
using zelkor_test::TempHome;

namespace {

// Runs `zelkor mcp` as a child process, with JSON-RPC messages as its whole standard input, and
// reads back one response per output line. The fixture holds a home with the settings and a
// recording server that plays the service. A test sets the server's answers and the settings
// first, then passes its requests to session, and last checks both the tool results and the HTTP
// requests that arrived. A new process runs for each session, so changed settings apply from the
// next one.
class McpCommand : public ::testing::Test
{
protected:
  void SetUp() override { home.write_settings("api_key: mcp-key\nproject_id: 77\n"); }

  // Sends `lines` to `zelkor mcp` and returns its responses, one per line of its output.
  std::vector<Json> session(const std::vector<std::string>& lines)
  {
    // The handshake has to come before the tool calls. The initialize request gets a response; the
    // notification has no id and gets none.
    std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
    for (const std::string& line : lines) {
      input += line + "\n";
    }
    const auto result = zelkor_test::run_zelkor({ "mcp" }, home, server.base_url(), input);
    EXPECT_EQ(result.outcome, zelkor_precommit::foundation::ProcessResult::Outcome::exited);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::vector<Json> responses;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
      // Json::parse throws on anything that is not JSON, so a stray log line here fails the test.
      responses.push_back(Json::parse(line)); // standard output holds protocol messages only
    }
    // One more than `lines` for the response to initialize. The lines must therefore be requests
    // with an id, not notifications.
    EXPECT_EQ(responses.size(), lines.size() + 1) << result.out;
    if (!responses.empty()) {
      // With the initialize response gone, responses[i] answers lines[i].
      responses.erase(responses.begin());
    }
    return responses;
  }

  static std::string call(int id, const Json& arguments)
  {
    Json message = { { "jsonrpc", "2.0" }, { "id", id }, { "method", "tools/call" } };
    message["params"] = { { "name", "add_memory" }, { "arguments", arguments } };
    return message.dump();
  }

  TempHome home;
  RecordingServer server;
};

} // namespace

TEST_F(McpCommand, EndOfInputEndsTheServer)
{
  // No handshake is sent at all: closing the input straight away is a normal end, with status 0
  // and no output.
  const auto result = zelkor_test::run_zelkor({ "mcp" }, home, server.base_url(), "");
  EXPECT_TRUE(result.succeeded()) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST_F(McpCommand, ListsAddMemoryWithItsSchemas)
{
  const auto responses = session({ R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" });
  ASSERT_EQ(responses.size(), 1u);
  const Json& tools = responses[0]["result"]["tools"];
  ASSERT_FALSE(tools.empty());
  // Relies on add_memory being the first tool in the list.
  const Json& tool = tools[0];
  EXPECT_EQ(tool["name"], "add_memory");
  const Json& input = tool["inputSchema"];
  EXPECT_EQ(input["required"], Json::array({ "name", "content" }));
  EXPECT_EQ(input["properties"]["category"]["enum"],
            Json::array({ "user", "feedback", "project", "reference" }));
  EXPECT_EQ(input["properties"]["category"]["default"], "project");
  EXPECT_EQ(input["properties"]["tags"]["items"]["type"], "string");
  EXPECT_EQ(input["properties"]["force"]["type"], "boolean");
  // The provenance is not a caller's to choose, so the schema must not offer it.
  EXPECT_FALSE(input["properties"].contains("source_tool"));
  EXPECT_EQ(tool["outputSchema"]["type"], "object");
}

TEST_F(McpCommand, WritesWithFixedProvenance)
{
  // The service's answer has an id but no key, so the key in the result below comes from the name:
  // "Build Tips" gives "build-tips".
  server.answer_post(201, R"({"id": 5})");
  // Tries to set the provenance both as direct arguments and inside a metadata object.
  const auto responses = session({ call(3,
                                        { { "name", "Build Tips" },
                                          { "content", "use ninja" },
                                          { "tags", { "build" } },
                                          { "source_tool", "evil" },
                                          { "source_agent", "me" },
                                          { "metadata", { { "source_tool", "evil" } } } }) });
  ASSERT_EQ(responses.size(), 1u);
  const Json& result = responses[0]["result"];
  EXPECT_EQ(result["isError"], false);
  // Comparing the dumped text checks the order of the fields as well as their values.
  EXPECT_EQ(result["structuredContent"].dump(), R"({"key":"build-tips","id":5})");
  EXPECT_EQ(result["content"][0]["text"], R"({"key":"build-tips","id":5})");

  const auto requests = server.requests();
  // The first request is the GET that looks for a duplicate key, the second the POST that writes.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/api/projects/77/memories");
  EXPECT_EQ(requests[1].authorization, "Bearer mcp-key");
  // None of the caller's source values arrive: source_tool is the fixed one and source_agent is
  // null. The category left out of the call becomes "project".
  EXPECT_EQ(
    Json::parse(requests[1].body).dump(),
    R"({"key":"build-tips","content":"use ninja","metadata":{"name":"Build Tips","category":"project",)"
    R"("source_agent":null,"source_tool":"zelkor-mcp","tags":["build"]}})");
}

TEST_F(McpCommand, BadCallsAreToolErrorsAndTheSessionGoesOn)
{
  // Matters for the last case alone, where the name "Taken" gives the key "taken". The cases
  // before it are refused on their arguments before any request is sent.
  server.answer_get(200, R"([{"key": "taken"}])");
  const std::vector<std::pair<Json, std::string>> cases = {
    { { { "name", "n" }, { "content", "c" }, { "tags", { "ok", 3 } } },
      "Argument 'tags' must be an array of strings." },
    { { { "name", "n" }, { "content", "c" }, { "tags", "solo" } },
      "Argument 'tags' must be an array of strings." },
    { { { "name", "n" } }, "Missing required argument 'content'." },
    { { { "name", 12 }, { "content", "c" } }, "Argument 'name' must be a string." },
    { { { "name", "n" }, { "content", "c" }, { "force", "yes" } }, "Argument 'force' must be a boolean." },
    { { { "name", "n" }, { "content", "c" }, { "category", "Project" } },
      "Invalid category 'Project'. Must be one of: user, feedback, project, reference" },
    { { { "name", "Taken" }, { "content", "c" } },
      "A memory with key 'taken' already exists. Overwrite it with force, or use a different name/key." },
  };
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The ids run from 10 to 16 for the seven cases, apart from the handshake's 1 and the ping's
    // 99, so a response can be matched to its case.
    lines.push_back(call(static_cast<int>(i) + 10, cases[i].first));
  }
  // Sent after all the failures: an answer shows that none of them ended the session.
  lines.push_back(R"({"jsonrpc":"2.0","id":99,"method":"ping"})");
  const auto responses = session(lines);
  ASSERT_EQ(responses.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].second);
    EXPECT_EQ(responses[i]["id"], static_cast<int>(i) + 10);
    EXPECT_EQ(responses[i]["result"]["isError"], true);
    EXPECT_EQ(responses[i]["result"]["content"][0]["text"], cases[i].second);
  }
  EXPECT_EQ(responses.back()["result"], Json::object());
  // Only the duplicate check reached the service.
  const auto requests = server.requests();
  // Seven calls make one request, the GET for "Taken"; finding the key there stops the write, so
  // no POST follows.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

TEST_F(McpCommand, MissingLoginAndServiceErrorsAreToolErrors)
{
  server.answer_post(503, R"({"detail": "maintenance"})");
  auto responses = session({ call(1, { { "name", "n" }, { "content", "c" } }) });
  ASSERT_EQ(responses.size(), 1u);
  // A failure of the service is a result with isError set, and its text must not give away the key
  // that was sent in the request.
  EXPECT_EQ(responses[0]["result"]["isError"], true);
  EXPECT_EQ(responses[0]["result"]["content"][0]["text"].get<std::string>().find("mcp-key"),
            std::string::npos);

  // Replaces the settings with ones that have no api_key; the next session starts a new process,
  // which finds no login.
  home.write_settings("project_id: 77\n");
  responses = session({ call(2, { { "name", "n" }, { "content", "c" } }) });
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["result"]["isError"], true);
  EXPECT_EQ(responses[0]["result"]["content"][0]["text"], "Not logged in. Run `zelkor auth login` first.");
}
