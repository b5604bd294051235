// One line as an MCP client would send it into the server's message loop, followed by a ping.
//
// Properties: the server answers the line once or not at all, with a well-formed JSON-RPC
// response, and keeps serving: the ping after it is answered, last. The add_memory tool runs for
// real but fails before any request, since the settings home is an empty folder without a login.

#include "cli/memory_tool.hpp"
#include "fuzz_check.hpp"
#include "host/json.hpp"
#include "host/mcp/server.hpp"

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

namespace mcp = zelkor_precommit::mcp;
using zelkor_precommit::Json;

namespace {

constexpr std::string_view PING = R"({"jsonrpc":"2.0","id":"fuzz-ping","method":"ping"})";
constexpr std::string_view PONG = R"({"jsonrpc":"2.0","id":"fuzz-ping","result":{}})";

const mcp::Server* server = nullptr;

void check_response(const std::string& line)
{
  const Json response = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(response.is_object(), "a response is a JSON object");
  FUZZ_CHECK(response.value("jsonrpc", "") == "2.0", "a response speaks JSON-RPC 2.0");
  FUZZ_CHECK(response.contains("id"), "a response has an id");
  const Json& id = response["id"];
  FUZZ_CHECK(id.is_null() || id.is_string() || id.is_number_integer(),
             "the id is null, a string or an integer");
  FUZZ_CHECK(response.contains("result") != response.contains("error"), "a result or an error");
  if (response.contains("error")) {
    const Json& error = response["error"];
    FUZZ_CHECK(error.is_object() && error.contains("code") && error["code"].is_number_integer() &&
                 error.contains("message") && error["message"].is_string(),
               "an error has a code and a message");
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // No login: add_memory stops at the settings, before any request is made.
  static std::string home = [] {
    char pattern[] = "/tmp/zelkor-fuzz-mcp-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    FUZZ_CHECK(dir != nullptr, "a temporary settings home");
    return std::string(dir);
  }();
  ::setenv("ZELKOR_HOME", home.c_str(), 1);
  ::unsetenv("ZELKOR_API_URL");
  static const mcp::Server instance("zelkor", "0.0.0-fuzz", { mcp::add_memory_tool() });
  server = &instance;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  std::string_view request = zelkor_fuzz::as_text(data, size);
  request = request.substr(0, request.find('\n')); // one request per input
  std::istringstream in(std::string(request) + "\n" + std::string(PING) + "\n");
  std::ostringstream out;
  FUZZ_CHECK(server->serve(in, out) == 0, "the server ends cleanly at the end of input");

  std::vector<std::string> lines;
  std::istringstream responses(out.str());
  for (std::string line; std::getline(responses, line);) {
    lines.push_back(line);
  }
  FUZZ_CHECK(!lines.empty() && lines.size() <= 2, "one answer or none to the request, then the ping's");
  FUZZ_CHECK(lines.back() == PONG, "the ping after the request is answered");
  for (const std::string& line : lines) {
    check_response(line);
  }
  return 0;
}
