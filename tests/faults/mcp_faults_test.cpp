// `zelkor mcp` under a hostile client: a burst of requests written while responses are read, an
// oversized line, notifications in between, a stream closed mid-message or a client that stops
// reading. Every well-formed request is answered in order and the server ends with status 0.

#include "faults/fault_support.hpp"
#include "host/json.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>

using zelkor_precommit::Json;
using zelkor_test::Child;
using zelkor_test::k_zelkor;
using zelkor_test::TempDir;

namespace {

std::string request(int id, const std::string& method, const Json& params = nullptr)
{
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  if (!params.is_null()) {
    message["params"] = params;
  }
  message["id"] = id;
  return message.dump() + "\n";
}

std::string notification(const std::string& method)
{
  return Json{ { "jsonrpc", "2.0" }, { "method", method } }.dump() + "\n";
}

// `zelkor mcp` without a login, so that add_memory fails at once without the network.
struct McpChild
{
  TempDir home;
  Child child{ { .argv = { k_zelkor, "mcp" },
                 .environment = { { "ZELKOR_HOME", home.path().string() },
                                  { "ZELKOR_API_URL", "http://127.0.0.1:1" } },
                 .output_dir = home.path(),
                 .pipe_stdin = true,
                 .pipe_stdout = true } };

  // Writes `input` from a thread (then closes standard input) while reading every response
  // line; returns the responses.
  std::vector<Json> exchange(const std::string& input, bool close_after = true)
  {
    std::thread writer([&] {
      std::string_view rest = input;
      while (!rest.empty()) {
        const ssize_t n = ::write(child.stdin_fd(), rest.data(), std::min<size_t>(rest.size(), 1 << 16));
        if (n <= 0) {
          break;
        }
        rest.remove_prefix(static_cast<size_t>(n));
      }
      if (close_after) {
        child.close_stdin();
      }
    });
    std::vector<Json> responses;
    std::string pending;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(child.stdout_fd(), buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        responses.push_back(Json::parse(pending.substr(start, end - start)));
      }
      pending.erase(0, start);
    }
    writer.join();
    EXPECT_EQ(pending, "") << "a response without its line break";
    return responses;
  }
};

} // namespace

TEST(McpFaults, BurstWithNotificationsAndAnOversizedLine)
{
  constexpr int k_requests = 10'000;
  constexpr int k_oversized_id = 5'000;
  std::string input = request(0, "initialize", { { "protocolVersion", "2025-06-18" } }) +
                      notification("notifications/initialized");
  for (int id = 1; id <= k_requests; ++id) {
    if (id == k_oversized_id) {
      // Past the 8 MiB limit; the id comes last, as clients write it.
      input += R"({"jsonrpc":"2.0","method":"ping","params":{"pad":")" + std::string(9 << 20, 'p') +
               R"("},"id":)" + std::to_string(id) + "}\n";
      continue;
    }
    if (id % 100 == 0) {
      input += notification("notifications/cancelled");
      input += "\n"; // a blank line is no message
    }
    if (id % 1000 == 1) {
      input +=
        request(id,
                "tools/call",
                { { "name", "add_memory" }, { "arguments", { { "name", "n" }, { "content", "c" } } } });
    } else {
      input += request(id, id % 2 == 0 ? "ping" : "tools/list");
    }
  }
  McpChild mcp;
  const std::vector<Json> responses = mcp.exchange(input);
  const auto status = mcp.child.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status.finished);
  EXPECT_EQ(status.shell_status(), 0) << mcp.child.err();

  ASSERT_EQ(responses.size(), static_cast<size_t>(k_requests + 1));
  EXPECT_EQ(responses[0]["result"]["serverInfo"]["name"], "zelkor");
  for (int id = 1; id <= k_requests; ++id) {
    const Json& response = responses[static_cast<size_t>(id)];
    ASSERT_EQ(response["id"], id) << "responses out of order";
    if (id == k_oversized_id) {
      EXPECT_EQ(response["error"]["code"], -32600);
      EXPECT_EQ(response["error"]["message"], "Invalid request: the message is longer than 8 MiB");
    } else if (id % 1000 == 1) {
      EXPECT_EQ(response["result"]["isError"], true);
      EXPECT_EQ(response["result"]["content"][0]["text"], "Not logged in. Run `zelkor auth login` first.");
    } else if (id % 2 == 0) {
      EXPECT_EQ(response["result"], Json::object());
    } else {
      EXPECT_EQ(response["result"]["tools"][0]["name"], "add_memory");
    }
  }
  EXPECT_EQ(mcp.child.err(), "");
}

// The client closes the stream in the middle of a message: the whole requests before it are
// answered, the fragment at most with a parse error, and the server ends cleanly.
TEST(McpFaults, StreamClosedMidMessage)
{
  const std::string fragments[] = {
    R"({"jsonrpc":"2.0","method":"ping","id":)",
    R"({"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"ab)",
    "{",
  };
  for (const auto& fragment : fragments) {
    SCOPED_TRACE(fragment);
    McpChild mcp;
    const std::vector<Json> responses =
      mcp.exchange(request(1, "ping") + request(2, "tools/list") + fragment);
    const auto status = mcp.child.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.finished);
    EXPECT_EQ(status.shell_status(), 0);
    ASSERT_GE(responses.size(), 2u);
    ASSERT_LE(responses.size(), 3u);
    EXPECT_EQ(responses[0]["id"], 1);
    EXPECT_EQ(responses[1]["id"], 2);
    if (responses.size() == 3) {
      EXPECT_EQ(responses[2]["id"], nullptr);
      EXPECT_EQ(responses[2]["error"]["code"], -32700);
    }
  }
}

// A client that stops reading and hangs up while requests are still coming: the server's next
// write fails, and it ends with status 0 rather than dying of SIGPIPE.
TEST(McpFaults, ClientStopsReading)
{
  std::string input;
  for (int id = 1; id <= 20'000; ++id) {
    input += request(id, "tools/list");
  }
  McpChild mcp;
  // Read a little, then hang up.
  char buffer[256];
  ASSERT_GT(::write(mcp.child.stdin_fd(), input.data(), 4096), 0);
  ASSERT_GT(::read(mcp.child.stdout_fd(), buffer, sizeof buffer), 0);
  mcp.child.close_stdout();
  // Our own writes into a server that has gone must not end the test with SIGPIPE.
  struct sigaction ignore
  {};
  struct sigaction previous
  {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::string_view rest(input);
  rest.remove_prefix(4096);
  while (!rest.empty()) {
    const ssize_t n = ::write(mcp.child.stdin_fd(), rest.data(), rest.size());
    if (n <= 0) {
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  mcp.child.close_stdin();
  ::sigaction(SIGPIPE, &previous, nullptr);
  const auto status = mcp.child.wait(std::chrono::seconds(10));
  ASSERT_TRUE(status.finished);
  EXPECT_EQ(status.shell_status(), 0) << mcp.child.err();
}
