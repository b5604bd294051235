// The generic MCP server, in-process: the protocol and the tool-call rules.

#include "host/json.hpp"
#include "host/mcp/server.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_precommit::mcp::Server;
using zelkor_precommit::mcp::Tool;

namespace {

// Builds the server the tests share in shape: one tool, "echo", which returns its arguments under
// "echoed". Its two ways to end, a value or an exception, are what the tool-result test tells
// apart.
Server echo_server()
{
  Tool echo{ Json{ { "name", "echo" }, { "inputSchema", { { "type", "object" } } } },
             [](const Json& arguments) {
               // Only the presence of the key counts, so {"fail":1} throws. The exception's text
               // must stay as it is, because ToolFailureIsAToolResult looks for it in the answer.
               if (arguments.contains("fail")) {
                 throw std::invalid_argument("told to fail");
               }
               return Json{ { "echoed", arguments } };
             } };
  return Server("zelkor", "9.9.9", { echo });
}

// Fails the test softly when the server stays silent, then hands back a null Json, so that an
// empty optional is never dereferenced and the line at fault is still printed.
Json answer(const Server& server, const std::string& line)
{
  const auto response = server.handle_message(line);
  EXPECT_TRUE(response.has_value()) << line;
  return response.value_or(Json());
}

// A null id is expected where the server could not take an id from the message. The check that
// "result" is absent keeps an answer from being both an error and a success.
void expect_error(const Json& response, const Json& id, int code)
{
  EXPECT_EQ(response["jsonrpc"], "2.0");
  EXPECT_EQ(response["id"], id);
  EXPECT_EQ(response["error"]["code"], code) << response.dump();
  EXPECT_TRUE(response["error"]["message"].is_string());
  EXPECT_FALSE(response.contains("result"));
}

// The version is pasted in without escaping, so it must hold no quote or backslash. The id is
// fixed at 1, which the caller checks.
std::string initialize(const std::string& version)
{
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + version +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}

} // namespace

TEST(McpProtocol, NegotiatesTheVersion)
{
  const Server server = echo_server();
  // Pairs of the version asked for and the version given. The first four come back as asked; an
  // unlisted one, whether older (2024-10-07) or newer (2099-01-01), gets 2025-11-25, the latest of
  // the four.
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
    EXPECT_TRUE(result["capabilities"]["tools"].is_object());
    EXPECT_EQ(result["serverInfo"]["name"], "zelkor");
    EXPECT_EQ(result["serverInfo"]["version"], "9.9.9");
  }
}

TEST(McpProtocol, AnswersPingAndListsTools)
{
  const Server server = echo_server();
  // Comparing the whole dump also fixes the order of the keys, that a text id stays text, and that
  // an empty result is {} and not null.
  EXPECT_EQ(answer(server, R"({"jsonrpc":"2.0","id":"p-1","method":"ping"})").dump(),
            R"({"jsonrpc":"2.0","id":"p-1","result":{}})");
  const Json tools = answer(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
  // An assertion that stops the test, because the next line reads element 0.
  ASSERT_EQ(tools["result"]["tools"].size(), 1u);
  EXPECT_EQ(tools["result"]["tools"][0]["name"], "echo");
}

TEST(McpProtocol, NotificationsAndResponsesGetNoAnswer)
{
  const Server server = echo_server();
  // Three messages have a method but no id, so even an unknown method gets silence. The fourth has
  // an id but a result in place of a method. The rest are blank; "\r" is what a blank CRLF line
  // leaves once it is split at "\n".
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

TEST(McpProtocol, BrokenMessagesGetTheirErrorCodes)
{
  const Server server = echo_server();
  expect_error(answer(server, "{not json"), nullptr, -32700);
  // The closing brace is left out, so the id is null although "id":1 can be seen in the text.
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":1,"method":"ping")"), nullptr, -32700);
  // A number beyond a double's range fails the parse with another exception type.
  expect_error(
    answer(server, R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"n":1e400}})"), nullptr, -32700);
  expect_error(answer(server, "\"ping\""), nullptr, -32600);
  // A batch is refused as a whole, even when the one request in it would be valid alone.
  expect_error(answer(server, R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"), nullptr, -32600);
  // An object cannot serve as an id, so it is not echoed. In the next two messages the id is
  // usable and comes back as 3 although another member is wrong.
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})"), nullptr, -32600);
  expect_error(answer(server, R"({"jsonrpc":"1.0","id":3,"method":"ping"})"), 3, -32600);
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":3,"method":7})"), 3, -32600);
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})"), 4, -32601);
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":[1]})"), 5, -32602);
  expect_error(answer(server, R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{}})"), 6, -32602);
  // An unknown tool is a protocol error, unlike a tool that runs and throws, which gives a result
  // with isError set.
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
  // The brackets balance, so only the depth is at fault. The id is null although 10 stands before
  // the nested part.
  expect_error(
    answer(server,
           R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"echo","x":)" + deep + "}}"),
    nullptr,
    -32700);
}

TEST(McpProtocol, ToolFailureIsAToolResult)
{
  const Server server = echo_server();
  const Json ok = answer(
    server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})");
  EXPECT_EQ(ok["result"]["structuredContent"].dump(), R"({"echoed":{"a":1}})");
  EXPECT_EQ(ok["result"]["content"][0]["type"], "text");
  // The text is parsed before it is compared, so its spacing may change as long as it says the
  // same as structuredContent.
  EXPECT_EQ(Json::parse(ok["result"]["content"][0]["text"].get<std::string>()),
            ok["result"]["structuredContent"]);
  EXPECT_EQ(ok["result"]["isError"], false);

  const Json failed = answer(
    server,
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"fail":1}}})");
  EXPECT_FALSE(failed.contains("error"));
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"], "told to fail");
  EXPECT_FALSE(failed["result"].contains("structuredContent"));
}

TEST(McpProtocol, ServesLinesUntilEndOfInputAndSurvivesOverlongOnes)
{
  const Server server = echo_server();
  // Ten bytes over the limit by itself, so a line that contains it is too long whatever else it
  // holds.
  const std::string filler(zelkor_precommit::mcp::MAX_MESSAGE_BYTES + 10, 'x');
  // Five lines go in: a ping ending in CRLF, bare filler, a tool call whose id follows the filler,
  // a notification and a ping. The notification gets no answer, which leaves four responses.
  std::istringstream in(
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n" + filler + "\n" +
    R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","arguments":{"a":")" + filler +
    R"("}},"id": 42})" + "\n" + "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}"); // no final line break
  std::ostringstream out;
  EXPECT_EQ(server.serve(in, out), 0);

  std::vector<Json> responses;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    responses.push_back(Json::parse(line));
  }
  ASSERT_EQ(responses.size(), 4u);
  EXPECT_EQ(responses[0]["id"], 1);
  // The filler is not JSON either, yet the code is -32600 and not -32700: the line is refused for
  // its size.
  expect_error(responses[1], nullptr, -32600);
  expect_error(responses[2], 42, -32600); // the id closing the message is still found
  EXPECT_EQ(responses[3]["id"], 2);
}
