// The MCP server: the protocol in-process, the add_memory tool through the real `zelkor mcp`.

#include "host/json.hpp"
#include "host/mcp/server.hpp"
#include "support/recording_server.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_precommit::mcp::Server;
using zelkor_precommit::mcp::Tool;
using zelkor_test::RecordingServer;
using zelkor_test::TempHome;

namespace {

// Builds a server with one tool whose outcome the caller picks through the arguments. A "fail" key
// makes the handler throw, and anything else comes back wrapped under "echoed", so a test can
// compare the result with exactly what it sent.
Server echo_server()
{
  Tool echo{ Json{ { "name", "echo" }, { "inputSchema", { { "type", "object" } } } },
             [](const Json& arguments) {
               // The presence of the key decides, not its value: {"fail":1} and {"fail":false}
               // both throw.
               if (arguments.contains("fail")) {
                 throw std::invalid_argument("told to fail");
               }
               return Json{ { "echoed", arguments } };
             } };
  return Server("zelkor", "9.9.9", { echo });
}

// For messages that must be answered. A missing answer is reported here together with the line
// that caused it, and the caller gets a null Json instead of a read from an empty optional.
Json answer(const Server& server, const std::string& line)
{
  const auto response = server.handle_message(line);
  EXPECT_TRUE(response.has_value()) << line;
  return response.value_or(Json());
}

// Checks the whole error envelope. Pass nullptr as `id` where the server could not take a usable
// id from the message. The wording of the error is left open and only has to be a string; the code
// is what callers pin down.
void expect_error(const Json& response, const Json& id, int code)
{
  EXPECT_EQ(response["jsonrpc"], "2.0");
  EXPECT_EQ(response["id"], id);
  EXPECT_EQ(response["error"]["code"], code) << response.dump();
  EXPECT_TRUE(response["error"]["message"].is_string());
  // JSON-RPC 2.0 lets a response carry either an error or a result, not both.
  EXPECT_FALSE(response.contains("result"));
}

// The request id is fixed at 1. `version` is pasted between quotes without escaping, so it must
// hold no quote, backslash or control character.
std::string initialize(const std::string& version)
{
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + version +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}

} // namespace

// A version the server knows is echoed back. Any other one in the table, whether older
// (2024-10-07) or later (2099-01-01), gets 2025-11-25, the newest of the four known ones, and the
// handshake still succeeds without an error.
TEST(McpProtocol, NegotiatesTheVersion)
{
  const Server server = echo_server();
  const std::vector<std::pair<std::string, std::string>> cases = {
    { "2024-11-05", "2024-11-05" }, { "2025-03-26", "2025-03-26" }, { "2025-06-18", "2025-06-18" },
    { "2025-11-25", "2025-11-25" }, { "2024-10-07", "2025-11-25" }, { "2099-01-01", "2025-11-25" },
  };
  for (const auto& [asked, given] : cases) {
    SCOPED_TRACE(asked);
    const Json response = answer(server, initialize(asked));
    EXPECT_EQ(response["id"], 1);
    EXPECT_FALSE(response.contains("error"));
    const Json& result = response["result"];
    EXPECT_EQ(result["protocolVersion"], given);
    // The capability has to be an object, because its presence is what tells a client that tools
    // can be listed and called.
    EXPECT_TRUE(result["capabilities"]["tools"].is_object());
    EXPECT_EQ(result["serverInfo"]["name"], "zelkor");
    EXPECT_EQ(result["serverInfo"]["version"], "9.9.9");
  }
}

TEST(McpProtocol, AnswersPingAndListsTools)
{
  const Server server = echo_server();
  // The id goes back with its own type, here a string. Comparing the written-out response also
  // proves that nothing is added to the empty result.
  EXPECT_EQ(answer(server, R"({"jsonrpc":"2.0","id":"p-1","method":"ping"})").dump(),
            R"({"jsonrpc":"2.0","id":"p-1","result":{}})");
  const Json tools = answer(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
  // The size is asserted before the element is read, so an empty list stops the test instead of
  // indexing past its end.
  ASSERT_EQ(tools["result"]["tools"].size(), 1u);
  EXPECT_EQ(tools["result"]["tools"][0]["name"], "echo");
}

// Without an id a message is a notification and stays unanswered even when its method is unknown.
// A message with a result and no method is a response to somebody else's request. Blank lines are
// skipped too, including the lone "\r" that is left of an empty line ending in CRLF once it is
// split at "\n".
TEST(McpProtocol, NotificationsAndResponsesGetNoAnswer)
{
  const Server server = echo_server();
  for (const char* line :
       { R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
         R"({"jsonrpc":"2.0","method":"no/such/notification"})",
         R"({"jsonrpc":"2.0","id":5,"result":{}})",
         "",
         "   ",
         "\r" }) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(server.handle_message(line).has_value());
  }
}

// The codes are those of JSON-RPC 2.0: -32700 for text that does not parse, -32600 for an invalid
// request, -32601 for an unknown method and -32602 for bad parameters. The id in the answer is
// null until a message has parsed and shown a usable id; after that the error must carry the
// request's own id.
TEST(McpProtocol, BrokenMessagesGetTheirErrorCodes)
{
  const Server server = echo_server();
  expect_error(answer(server, "{not json"), nullptr, -32700);
  // The closing brace is missing. The id 1 can be seen in the text, but a message that does not
  // parse is answered with a null id.
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":1,"method":"ping")"), nullptr, -32700);
  // A number beyond a double's range fails the parse with another exception type.
  expect_error(
    answer(server, R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"n":1e400}})"), nullptr, -32700);
  expect_error(answer(server, "\"ping\""), nullptr, -32600);
  // A batch is refused as a whole with one error, although the request inside it would be valid
  // alone.
  expect_error(answer(server, R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"), nullptr, -32600);
  // An object is no valid id, so it is not echoed back and null takes its place.
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})"), nullptr, -32600);
  // From here to the calls of "echo" the id is usable, so each error must name it: 3 comes back
  // although the protocol version is wrong.
  expect_error(answer(server, R"({"jsonrpc":"1.0","id":3,"method":"ping"})"), 3, -32600);
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":3,"method":7})"), 3, -32600);
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})"), 4, -32601);
  // Parameters have to be an object here; a positional array is refused.
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":[1]})"), 5, -32602);
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{}})"), 6, -32602);
  // An unknown tool, a missing tool name and arguments that are no object are protocol errors.
  // They are found before a handler runs, unlike a failure inside the tool, which becomes a
  // result.
  expect_error(
    answer(server, R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"nope"}})"), 7, -32602);
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})"), 8, -32602);
  expect_error(
    answer(server,
           R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"echo","arguments":[1]}})"),
    9,
    -32602);
  // Nesting far beyond any real request is refused before anything walks it recursively.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The id 10 stands before the deep value, yet the answer has a null id: the nesting makes the
  // whole message count as unparsed.
  expect_error(
    answer(server,
           R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"echo","x":)" + deep + "}}"),
    nullptr,
    -32700);
}

// An exception thrown by a handler must come back as an ordinary result with isError set and the
// exception's text as content. The client can then show the text to the model, while protocol
// errors stay reserved for malformed calls.
TEST(McpProtocol, ToolFailureIsAToolResult)
{
  const Server server = echo_server();
  const Json ok = answer(
    server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})");
  EXPECT_EQ(ok["result"]["structuredContent"].dump(), R"({"echoed":{"a":1}})");
  EXPECT_EQ(ok["result"]["content"][0]["type"], "text");
  // The text block repeats the structured content as JSON for clients that read only text, so it
  // is parsed again before the two are compared.
  EXPECT_EQ(Json::parse(ok["result"]["content"][0]["text"].get<std::string>()),
            ok["result"]["structuredContent"]);
  EXPECT_EQ(ok["result"]["isError"], false);

  const Json failed = answer(
    server,
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"fail":1}}})");
  EXPECT_FALSE(failed.contains("error"));
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"], "told to fail");
  // A failed call has no structured content, as there is no tool output to put there.
  EXPECT_FALSE(failed["result"].contains("structuredContent"));
}

// Runs the read loop over five lines: a ping ending in CRLF, a line of filler, an overlong call, a
// notification and a ping without a final line break. The notification is silent, which leaves
// four responses in the order of the input.
TEST(McpProtocol, ServesLinesUntilEndOfInputAndSurvivesOverlongOnes)
{
  const Server server = echo_server();
  // Ten bytes over the limit, so each line that contains the filler is too long whatever surrounds
  // it.
  const std::string filler(zelkor_precommit::mcp::MAX_MESSAGE_BYTES + 10, 'x');
  std::istringstream in(
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n" + filler + "\n" +
    R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","arguments":{"a":")" + filler +
    R"("}},"id": 42})" + "\n" + "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}"); // no final line break
  std::ostringstream out;
  // Reaching the end of the input is the normal way to stop and gives status 0.
  EXPECT_EQ(server.serve(in, out), 0);

  std::vector<Json> responses;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    responses.push_back(Json::parse(line));
  }
  ASSERT_EQ(responses.size(), 4u);
  EXPECT_EQ(responses[0]["id"], 1);
  // An overlong line is an invalid request, not a parse error. This one has no id to find, hence
  // null.
  expect_error(responses[1], nullptr, -32600);
  expect_error(responses[2], 42, -32600); // the id closing the message is still found
  // Reading picked up again at the next line, so nothing of the overlong text leaked into this
  // ping.
  EXPECT_EQ(responses[3]["id"], 2);
}

// add_memory through the real executable.
class McpCommand : public ::testing::Test
{
protected:
  // Runs before each test of the fixture. The key and the project id written here are what the
  // tests later expect in the authorization header and in the request path.
  void SetUp() override { home.write_settings("api_key: mcp-key\nproject_id: 77\n"); }

  // Sends `lines` to `zelkor mcp` and returns its responses, one per line of its output.
  std::vector<Json> session(const std::vector<std::string>& lines)
  {
    // The handshake goes first. Of its two messages only initialize is answered, which is why one
    // more response than `lines` is expected below. Each of `lines` must therefore be a request; a
    // notification among them would break the count.
    std::string input =
      initialize("2025-06-18") + "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n";
    for (const std::string& line : lines) {
      input += line + "\n";
    }
    // The whole input is handed over at once, and its end is what makes the process exit.
    const auto result = zelkor_test::run_zelkor({ "mcp" }, home, server.base_url(), input);
    EXPECT_EQ(result.outcome, zelkor_precommit::util::ProcessResult::Outcome::exited);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::vector<Json> responses;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
      responses.push_back(Json::parse(line)); // standard output holds protocol messages only
    }
    EXPECT_EQ(responses.size(), lines.size() + 1) << result.out;
    // The expectation above does not stop the function, and erasing from an empty vector is
    // undefined. Dropping the answer to initialize lines the rest up, so that responses[i] belongs
    // to lines[i].
    if (!responses.empty()) {
      responses.erase(responses.begin());
    }
    return responses;
  }

  // Writes the call as compact JSON, which keeps it on one line; a line break would split it into
  // two messages.
  static std::string call(int id, const Json& arguments)
  {
    Json message = { { "jsonrpc", "2.0" }, { "id", id }, { "method", "tools/call" } };
    message["params"] = { { "name", "add_memory" }, { "arguments", arguments } };
    return message.dump();
  }

  // Holds the settings the command reads. A test may rewrite them between two sessions, since each
  // session starts a new process.
  TempHome home;
  // Stands in for the service: it gives the answers a test sets and records the requests for
  // checking afterwards.
  RecordingServer server;
};

// Not even the handshake is sent here. The command must still exit with success and write nothing,
// as its output is reserved for protocol messages.
TEST_F(McpCommand, EndOfInputEndsTheServer)
{
  const auto result = zelkor_test::run_zelkor({ "mcp" }, home, server.base_url(), "");
  EXPECT_TRUE(result.succeeded()) << result.err;
  EXPECT_EQ(result.out, "");
}

// Pins down what a client sees of the tool: the two required arguments, the allowed categories
// with their default, and the types of the optional ones.
TEST_F(McpCommand, ListsAddMemoryWithItsSchemas)
{
  const auto responses = session({ R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" });
  ASSERT_EQ(responses.size(), 1u);
  const Json& tools = responses[0]["result"]["tools"];
  ASSERT_EQ(tools.size(), 1u);
  const Json& tool = tools[0];
  EXPECT_EQ(tool["name"], "add_memory");
  const Json& input = tool["inputSchema"];
  EXPECT_EQ(input["required"], Json::array({ "name", "content" }));
  EXPECT_EQ(input["properties"]["category"]["enum"],
            Json::array({ "user", "feedback", "project", "reference" }));
  EXPECT_EQ(input["properties"]["category"]["default"], "project");
  EXPECT_EQ(input["properties"]["tags"]["items"]["type"], "string");
  EXPECT_EQ(input["properties"]["force"]["type"], "boolean");
  // The origin of a memory is not offered as an argument; the next test shows that sending it
  // anyway has no effect.
  EXPECT_FALSE(input["properties"].contains("source_tool"));
  EXPECT_EQ(tool["outputSchema"]["type"], "object");
}

// The call tries to set source_tool, source_agent and metadata itself. None of these values may
// reach the service, and the call still succeeds.
TEST_F(McpCommand, WritesWithFixedProvenance)
{
  server.answer_post(201, R"({"id": 5})");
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
  // The key is derived from the name, "Build Tips" becoming "build-tips", and the id is the one in
  // the service's answer.
  EXPECT_EQ(result["structuredContent"].dump(), R"({"key":"build-tips","id":5})");
  EXPECT_EQ(result["content"][0]["text"], R"({"key":"build-tips","id":5})");

  const auto requests = server.requests();
  // The write is the second request. The one before it is the check for an existing key.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/api/projects/77/memories");
  EXPECT_EQ(requests[1].authorization, "Bearer mcp-key");
  // The category was not given and falls back to "project". The agent is null and the tool
  // "zelkor-mcp", whatever the caller claimed.
  EXPECT_EQ(
    Json::parse(requests[1].body).dump(),
    R"({"key":"build-tips","content":"use ninja","metadata":{"name":"Build Tips","category":"project",)"
    R"("source_agent":null,"source_tool":"zelkor-mcp","tags":["build"]}})");
}

// Sends the bad calls and a closing ping through one session. Each call must fail as a tool result
// with its exact message, and the ping shows that the process is still serving.
TEST_F(McpCommand, BadCallsAreToolErrorsAndTheSessionGoesOn)
{
  // The service already holds the key "taken", which is also what the name "Taken" in the last
  // case turns into.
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
    // Ids start at 10, so case i is answered under i + 10 and stays apart from the ping's 99.
    lines.push_back(call(static_cast<int>(i) + 10, cases[i].first));
  }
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
  // The first six cases fail on their arguments alone. Only the seventh gets as far as asking the
  // service, and it stops there without a write.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

// Trouble outside the arguments is reported in the same way: first a service that refuses the
// write, then settings without a key.
TEST_F(McpCommand, MissingLoginAndServiceErrorsAreToolErrors)
{
  server.answer_post(503, R"({"detail": "maintenance"})");
  auto responses = session({ call(1, { { "name", "n" }, { "content", "c" } }) });
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["result"]["isError"], true);
  // The text of a failure goes to the client, so it must not contain the API key that was sent
  // with the request.
  EXPECT_EQ(responses[0]["result"]["content"][0]["text"].get<std::string>().find("mcp-key"),
            std::string::npos);

  // Replaces the settings with ones that lack the key. The next session is a new process and reads
  // them afresh; its handshake still works, and only the call fails.
  home.write_settings("project_id: 77\n");
  responses = session({ call(2, { { "name", "n" }, { "content", "c" } }) });
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["result"]["isError"], true);
  EXPECT_EQ(responses[0]["result"]["content"][0]["text"], "Not logged in. Run `zelkor auth login` first.");
}
