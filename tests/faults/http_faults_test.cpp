// A service that breaks off, answers too late or answers far too much: a clear error every time,
// and memory bounded by the client's reply limit.

#include "faults/fault_support.hpp"
#include "host/protocol/http_client.hpp"
#include "host/protocol/http_client_detail.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
namespace http = protocol::http_client;
using zelkor_test::Clock;
using zelkor_test::RawServer;

namespace {

const std::string k_key = "zk_test_secret_key_0123456789";

std::string head(const std::string& status, const std::string& extra = "")
{
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nConnection: close\r\n" + extra +
         "\r\n";
}

std::string failure_of(const std::function<void()>& call)
{
  try {
    call();
  } catch (const http::ApiError& e) {
    return e.what();
  }
  return "(no error)";
}

// Restores the client's time-outs after a test that shortened them.
struct ShortTimeouts
{
  explicit ShortTimeouts(std::chrono::milliseconds total)
  {
    http::detail::set_timeouts_for_testing(total, total);
  }
  ~ShortTimeouts() { http::detail::set_timeouts_for_testing({}, {}); }
};

// Writes `size` bytes of a JSON array in pieces; stops once the client hangs up.
void send_big_array(int fd, size_t size, bool chunked)
{
  const std::string piece = "[" + std::string(64 * 1024 - 2, ' ') + "]";
  std::string first = "[";
  size_t sent = 0;
  while (sent < size) {
    std::string part = piece;
    if (chunked) {
      char length[32];
      std::snprintf(length, sizeof length, "%zx\r\n", part.size());
      part = length + part + "\r\n";
    }
    if (!RawServer::send_all(fd, part)) {
      return;
    }
    sent += piece.size();
  }
  if (chunked) {
    RawServer::send_all(fd, "0\r\n\r\n");
  }
}

} // namespace

TEST(HttpFaults, ConnectionClosedMidReply)
{
  struct Case
  {
    const char* name;
    std::function<void(int)> answer;
    std::string cause; // after "Failed fetching memories: ", with URL standing for the address
  };
  const std::vector<Case> cases = {
    { "mid-body with a length",
      [](int fd) { RawServer::send_all(fd, head("200 OK", "Content-Length: 1000\r\n") + R"([{"key": "a")"); },
      "the connection to URL broke off" },
    { "mid-chunk",
      [](int fd) {
        RawServer::send_all(fd, head("200 OK", "Transfer-Encoding: chunked\r\n") + "400\r\n[{\"key\"");
      },
      "the connection to URL broke off" },
    { "mid-head",
      [](int fd) { RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Le"); },
      "the connection to URL broke off" },
    { "before any byte", [](int) {}, "empty reply from URL" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](int fd, const std::string&) { c.answer(fd); });
    const std::string url = server.url() + "/api/projects/7/memories";
    std::string cause = c.cause;
    cause.replace(cause.find("URL"), 3, url);
    const std::string message = failure_of([&] { http::fetch_memories(7, k_key, server.url()); });
    if (std::string(c.name) == "mid-head") {
      // curl may take a cut-off head for a broken connection, for no reply, or for an empty body.
      EXPECT_TRUE(message == "Failed fetching memories: " + cause ||
                  message == "Failed fetching memories: empty reply from " + url ||
                  message == "Failed fetching memories: the reply from " + url + " is not JSON (HTTP 200)")
        << message;
    } else {
      EXPECT_EQ(message, "Failed fetching memories: " + cause);
    }
  }
}

TEST(HttpFaults, AnswerAfterTheTimeout)
{
  std::atomic<bool> release{ false };
  RawServer server([&](int fd, const std::string&) {
    for (int i = 0; i < 300 && !release; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RawServer::send_all(fd, head("200 OK", "Content-Length: 2\r\n") + "[]");
  });
  const ShortTimeouts timeouts(std::chrono::milliseconds(400));
  const auto start = Clock::now();
  EXPECT_THROW_MSG(http::fetch_memories(7, k_key, server.url()),
                   http::ApiError,
                   "Failed fetching memories: timed out after 1 s waiting for " + server.url() +
                     "/api/projects/7/memories");
  const auto elapsed = Clock::now() - start;
  release = true;
  // The client waited for its time-out rather than failing at once. curl keeps its own clock and
  // rounds its timers, so it may give up a little before 400 ms by ours.
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

namespace {

// zelkor memory add against a service whose memory list is `size` bytes; its peak RSS in kB.
struct HugeRun
{
  zelkor_test::ChildStatus status;
  std::string out;
  std::string err;
  std::string url;
};

HugeRun memory_add_against(size_t size, bool chunked)
{
  RawServer server([&](int fd, const std::string& request) {
    if (request.rfind("GET ", 0) != 0) {
      RawServer::send_all(fd, head("500 Internal Server Error", "Content-Length: 2\r\n") + "{}");
      return;
    }
    RawServer::send_all(
      fd,
      head("200 OK",
           chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(size) + "\r\n"));
    send_big_array(fd, size, chunked);
  });
  zelkor_test::TempDir home;
  zelkor_test::write_text(home.path() / "config.yaml", "api_key: " + k_key + "\nproject_id: 7\n");
  zelkor_test::Child child(
    { .argv = { zelkor_test::zelkor_executable().string(), "memory", "add", "Name", "text" },
      .environment = { { "ZELKOR_HOME", home.path().string() },
                       { "ZELKOR_API_URL", server.url() },
                       { "NO_COLOR", "1" } },
      .output_dir = home.path(),
      .measure_rss = true });
  HugeRun run;
  run.status = child.wait(std::chrono::seconds(30));
  run.out = child.out();
  run.err = child.err();
  run.url = server.url() + "/api/projects/7/memories";
  return run;
}

} // namespace

// The executable against a service that answers 64 MB: the reply is refused at the client's
// limit with a clear message, and the process holds no more than a few times that limit above
// what a small reply costs.
TEST(HttpFaults, HugeReplyThroughTheExecutable)
{
  const HugeRun small = memory_add_against(64 * 1024, false);
  ASSERT_TRUE(small.status.finished);
  EXPECT_EQ(small.status.shell_status(), 1); // the upload got a 500
  RecordProperty("peak_rss_kb_small", std::to_string(small.status.max_rss_kb));
  const long limit_kb = static_cast<long>(http::detail::MAX_REPLY_BYTES / 1024);
  for (const bool chunked : { false, true }) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    const HugeRun huge = memory_add_against(size_t{ 64 } << 20, chunked);
    ASSERT_TRUE(huge.status.finished);
    EXPECT_EQ(huge.status.shell_status(), 1);
    EXPECT_EQ(huge.out, "");
    EXPECT_EQ(huge.err, "✗ Failed fetching memories: the reply from " + huge.url + " is larger than 16 MB\n");
    // A growing buffer briefly holds two copies, and freed pieces may stay in the heap.
    EXPECT_LT(huge.status.max_rss_kb - small.status.max_rss_kb, 3 * limit_kb * zelkor_test::MEMORY_SLACK)
      << "peak RSS " << huge.status.max_rss_kb << " kB, small reply " << small.status.max_rss_kb << " kB";
    RecordProperty(chunked ? "peak_rss_kb_chunked" : "peak_rss_kb_length",
                   std::to_string(huge.status.max_rss_kb));
  }
}

// The executable with the test time-out override, against a service that answers too late.
TEST(HttpFaults, ExecutableTimesOut)
{
  std::atomic<bool> release{ false };
  RawServer server([&](int fd, const std::string&) {
    for (int i = 0; i < 300 && !release; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RawServer::send_all(fd, head("200 OK", "Content-Length: 2\r\n") + "[]");
  });
  zelkor_test::TempDir home;
  zelkor_test::write_text(home.path() / "config.yaml", "api_key: " + k_key + "\nproject_id: 7\n");
  zelkor_test::Child child(
    { .argv = { zelkor_test::zelkor_executable().string(), "memory", "add", "Name", "text" },
      .environment = { { "ZELKOR_HOME", home.path().string() },
                       { "ZELKOR_API_URL", server.url() },
                       { std::string(http::detail::TIMEOUT_ENV), "300" },
                       { "NO_COLOR", "1" } },
      .output_dir = home.path() });
  const auto start = Clock::now();
  const auto status = child.wait(std::chrono::seconds(10));
  const auto elapsed = Clock::now() - start;
  release = true;
  ASSERT_TRUE(status.finished);
  EXPECT_EQ(status.shell_status(), 1);
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
  EXPECT_EQ(child.err(),
            "✗ Failed fetching memories: timed out after 1 s waiting for " + server.url() +
              "/api/projects/7/memories\n");
}
