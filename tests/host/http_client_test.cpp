/*
 * Drives the HTTP client against a small server inside the test process and checks both sides:
 * what reached the server, and what the caller got back. Handlers record requests or give a fixed
 * answer, and the path in the URL selects which answer a call meets. Failures are compared as
 * whole messages, since the step, the cause and the address in them are what a user gets to read.
 * Two tests hold a request open on purpose, to check that a time-out and Ctrl+C each end the wait.
 * Handlers refer to local variables of the test, so those are declared before the server and
 * destroyed after it.
 */
#include "host/interrupt.hpp"
#include "host/protocol/http_client.hpp"
#include "host/protocol/http_client_detail.hpp"
#include "host/version.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/local_server.hpp"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>

namespace http = zelkor_precommit::protocol::http_client;
using zelkor_precommit::Json;
using zelkor_test::LocalServer;

namespace {

// Handlers run on the server's threads, so additions are made under the mutex. The tests read the
// list without it, after the client call has returned and its request has been recorded.
struct Seen
{
  std::mutex mutex;
  std::vector<httplib::Request> requests;
  void add(const httplib::Request& req)
  {
    std::lock_guard lock(mutex);
    // Stores a copy, because the request belongs to the server and is gone once the handler is
    // done.
    requests.push_back(req);
  }
};

// The leading space matters: the text is placed straight after "Failed", giving "Failed starting
// device flow: ...".
const http::PostOptions init_options{ .error_context = " starting device flow" };

} // namespace

TEST(HttpClient, PostSendsJsonWithTheToolsHeadersAndDecodesTheAnswer)
{
  Seen seen;
  // The handler holds a reference to seen, so seen has to outlive the server.
  LocalServer server([&](httplib::Server& s) {
    s.Post("/api/auth/device/init", [&](const httplib::Request& req, httplib::Response& res) {
      seen.add(req);
      res.set_content(R"({"device_code":"d","user_code":"U"})", "application/json");
    });
  });
  const Json answer = http::_post_json_unauthenticated(
    server.url() + "/api/auth/device/init", Json{ { "client_name", "x" } }, init_options);
  EXPECT_EQ(answer, Json::parse(R"({"device_code":"d","user_code":"U"})"));
  ASSERT_EQ(seen.requests.size(), 1u);
  const auto& req = seen.requests[0];
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(req.get_header_value("User-Agent"), "zelkor-cli/" + std::string(zelkor_precommit::version));
  // A key is not available yet at this stage of signing in, so the header must be absent, not
  // merely empty.
  EXPECT_FALSE(req.has_header("Authorization"));
  EXPECT_EQ(Json::parse(req.body), Json({ { "client_name", "x" } }));
}

TEST(HttpClient, ErrorStatusIsRaisedOrReturnedAsAsked)
{
  LocalServer server([](httplib::Server& s) {
    s.Post("/token", [](const httplib::Request&, httplib::Response& res) {
      res.status = 400;
      res.set_content(R"({"error":"authorization_pending"})", "application/json");
    });
    s.Post("/bad", [](const httplib::Request&, httplib::Response& res) {
      res.status = 502;
      res.set_content("<html>Bad gateway</html>", "text/html");
    });
  });
  // While the user has not yet approved the device, the service answers a poll with status 400 and
  // authorization_pending. A polling caller has to read that as an answer, so with raise_on_error
  // off the body is returned despite the status.
  EXPECT_EQ(http::_post_json_unauthenticated(
              server.url() + "/token",
              Json::object(),
              { .error_context = " polling device-flow token", .raise_on_error = false }),
            Json({ { "error", "authorization_pending" } }));
  // The same reply under the default option becomes an exception, with the error text of the body
  // added after the address.
  EXPECT_THROW_MSG(http::_post_json_unauthenticated(server.url() + "/token", Json::object(), init_options),
                   http::ApiError,
                   "Failed starting device flow: HTTP 400 from " + server.url() +
                     "/token: authorization_pending");
  // Without a JSON body there is nothing to hand back, whatever raise_on_error says.
  EXPECT_THROW_MSG(http::_post_json_unauthenticated(
                     server.url() + "/bad",
                     Json::object(),
                     { .error_context = " polling device-flow token", .raise_on_error = false }),
                   http::ApiError,
                   "Failed polling device-flow token: HTTP 502 from " + server.url() + "/bad");
}

TEST(HttpClient, FailuresNameTheStepAndTheCause)
{
  LocalServer server([](httplib::Server& s) {
    s.Post("/html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>Welcome</body></html>", "text/html");
    });
    s.Post("/huge", [](const httplib::Request&, httplib::Response& res) {
      // Blanks alone are not JSON either, so the message expected below shows that the size is
      // judged before the body is parsed.
      res.set_content(std::string(http::detail::MAX_REPLY_BYTES + 1024, ' '), "application/json");
    });
    s.Post("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    s.Post("/deep", [](const httplib::Request&, httplib::Response& res) {
      // The brackets balance, so this is well-formed JSON; what makes it unacceptable is the
      // nesting. A parser that recursed 200000 levels could exhaust the stack, so such a reply
      // must end as an ordinary "not JSON" error.
      res.set_content(std::string(200000, '[') + std::string(200000, ']'), "application/json");
    });
  });
  // Nothing listens on an unused port, so the system refuses the connection at once and no
  // time-out is involved.
  const std::string refused = "http://127.0.0.1:" + std::to_string(zelkor_test::unused_port()) + "/x";
  const struct
  {
    std::string url;
    std::string message;
  } cases[] = {
    { refused, "Failed starting device flow: connection refused by " + refused },
    { server.url() + "/html",
      "Failed starting device flow: the reply from " + server.url() + "/html is not JSON (HTTP 200)" },
    { server.url() + "/empty",
      "Failed starting device flow: the reply from " + server.url() + "/empty is not JSON (HTTP 200)" },
    { server.url() + "/deep",
      "Failed starting device flow: the reply from " + server.url() + "/deep is not JSON (HTTP 200)" },
    { server.url() + "/huge",
      "Failed starting device flow: the reply from " + server.url() + "/huge is larger than 16 MB" },
    { "http://example.com/api",
      "Failed starting device flow: refusing plain http to http://example.com/api; the service "
      "address must use https" },
    { "http://10.0.0.1:8080/api",
      "Failed starting device flow: refusing plain http to http://10.0.0.1:8080/api; the "
      "service address must use https" },
    { "ftp://127.0.0.1/api",
      "Failed starting device flow: the service address ftp://127.0.0.1/api must use https" },
    { "not a url",
      "Failed starting device flow: the service address not a url is not a valid http or https URL" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_THROW_MSG(
      http::_post_json_unauthenticated(c.url, Json::object(), init_options), http::ApiError, c.message);
  }
}

TEST(HttpClient, LoopbackHosts)
{
  // Names compare without regard to case, the whole 127.x.x.x range counts, and the IPv6 address
  // is taken with or without its brackets.
  for (const char* host : { "localhost", "LocalHost", "127.0.0.1", "127.255.3.4", "[::1]", "::1" }) {
    EXPECT_TRUE(http::detail::is_loopback_host(host)) << host;
  }
  for (const char* host : { "128.0.0.1",
                            "127.0.0",
                            "127.0.0.1.example.com",
                            "localhost.example.com",
                            "0.0.0.0",
                            "[::2]",
                            "10.1.2.3",
                            "127.0.0.256",
                            "" }) {
    EXPECT_FALSE(http::detail::is_loopback_host(host)) << host;
  }
}

TEST(HttpClient, HangingServiceTimesOut)
{
  std::atomic<bool> release{ false };
  LocalServer server([&](httplib::Server& s) {
    s.Post("/hang", [&](const httplib::Request&, httplib::Response& res) {
      // Keeps the reply back until the test sets release; by then the client has long given up.
      while (!release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      res.set_content("{}", "application/json");
    });
  });
  // Short limits keep the test quick. The message gives whole seconds, so 300 ms appears there as
  // 1 s.
  http::detail::set_timeouts_for_testing(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_THROW_MSG(http::_post_json_unauthenticated(server.url() + "/hang", Json::object(), init_options),
                   http::ApiError,
                   "Failed starting device flow: timed out after 1 s waiting for " + server.url() + "/hang");
  // Taken before the clean-up, so that the request alone is measured.
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  // The override is set through a free function and would otherwise stay in force for later tests
  // in this process.
  http::detail::set_timeouts_for_testing(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  // Lets the handler return before the server goes out of scope; otherwise its thread would loop
  // on.
  release = true;
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST(HttpClient, InterruptEndsARequestInProgressAtOnce)
{
  std::atomic<bool> release{ false };
  LocalServer server([&](httplib::Server& s) {
    s.Post("/hang", [&](const httplib::Request&, httplib::Response& res) {
      while (!release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      res.set_content("{}", "application/json");
    });
  });
  // Must be in place before the signal arrives: without it, the default action of SIGINT would end
  // the test program.
  zelkor_precommit::interrupt::Guard guard;
  std::thread interrupter([] {
    // Gives the request time to reach the handler, so that the interrupt meets a wait in progress
    // and not a call about to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // raise() signals the calling thread, so the handler runs here and not in the thread blocked
    // on the request. That thread gets no interrupted system call to notice and has to be woken
    // some other way.
    std::raise(SIGINT);
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_THROW(http::_post_json_unauthenticated(server.url() + "/hang", Json::object(), init_options),
               zelkor_precommit::interrupt::Interrupted);
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  // Joining while the Guard still exists means that the signal is handled by it even if the
  // request had failed early.
  interrupter.join();
  release = true;
  // Ends at the interrupt, not at the 30 s request time-out; the margin is for loaded machines.
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

TEST(HttpClient, VerifyApiKey)
{
  Seen seen;
  // The first path segment picks the behaviour, since the client appends /api/auth/verify to the
  // base address it is given.
  LocalServer server([&](httplib::Server& s) {
    s.Get("/ok/api/auth/verify", [&](const httplib::Request& req, httplib::Response& res) {
      seen.add(req);
      res.set_content("{}", "application/json");
    });
    s.Get("/detail/api/auth/verify", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_content(R"({"detail":"Invalid API key"})", "application/json");
    });
    s.Get("/error/api/auth/verify", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content(R"({"error":"key revoked"})", "application/json");
    });
    s.Get("/bare/api/auth/verify", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    s.Get("/blank/api/auth/verify", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      // An empty detail counts as missing, so the reason is taken from error.
      res.set_content(R"({"detail":"","error":"key revoked"})", "application/json");
    });
    s.Get("/echo/api/auth/verify", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      // A service may repeat the key in its answer; the text shown to the user must have *** in
      // its place.
      res.set_content(R"({"detail":"unknown key zk_secret_key"})", "application/json");
    });
    s.Get("/long/api/auth/verify", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      // U+202E reverses the display order of the text after it. It comes first so that it falls
      // within the part that is kept, where it must turn into a question mark.
      std::string detail = "\u202e";
      for (int i = 0; i < 300; ++i) {
        detail += "\u00e9";
      }
      res.set_content(R"({"detail":")" + detail + R"(\u001b[2J"})", "application/json");
    });
    // A 503 says nothing about the key, so it must raise an error and not report the key as
    // refused, as 401 and 403 do.
    s.Get("/down/api/auth/verify", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    s.Get("/account/api/auth/verify", [](const httplib::Request&, httplib::Response& res) {
      // With both addresses present, user_email is the one reported as the account.
      res.set_content(R"({"email":"ops@example.com","user_email":"dev@example.com"})", "application/json");
    });
  });
  const std::string key = "zk_secret_key";
  EXPECT_EQ(http::verify_api_key(key, server.url() + "/ok"), std::make_pair(true, std::string()));
  ASSERT_EQ(seen.requests.size(), 1u);
  EXPECT_EQ(seen.requests[0].get_header_value("Authorization"), "Bearer zk_secret_key");
  EXPECT_EQ(http::verify_api_key(key, server.url() + "/detail"),
            std::make_pair(false, std::string("Invalid API key")));
  EXPECT_EQ(http::verify_api_key(key, server.url() + "/error"),
            std::make_pair(false, std::string("key revoked")));
  EXPECT_EQ(http::verify_api_key(key, server.url() + "/blank"),
            std::make_pair(false, std::string("key revoked")));
  // With no body to quote, the status line serves as the reason.
  EXPECT_EQ(http::verify_api_key(key, server.url() + "/bare"),
            std::make_pair(false, std::string("401 Unauthorized")));
  // Cut to a readable length, at a character, with no control or reordering character.
  std::string cut = "?";
  // One "?", MAX_DETAIL_CHARS - 2 letters and the closing ellipsis make exactly MAX_DETAIL_CHARS
  // characters. The letter takes two bytes in UTF-8, so a limit counted in bytes would cut earlier
  // and fail here.
  for (std::size_t i = 0; i + 2 < http::MAX_DETAIL_CHARS; ++i) {
    cut += "\u00e9";
  }
  EXPECT_EQ(http::verify_api_key(key, server.url() + "/long"), std::make_pair(false, cut + "…"));
  EXPECT_EQ(http::verify_api_key(key, server.url() + "/echo"),
            std::make_pair(false, std::string("unknown key ***")));
  // A line break inside the key would end the Authorization header and turn the rest into a header
  // of its own.
  EXPECT_THROW_MSG(
    http::verify_api_key("zk\r\nX-Injected: 1", server.url() + "/ok"),
    http::ApiError,
    "Failed verifying the API key: the API key holds control characters; run `zelkor auth login` again");
  // Still the one request from before: the /ok handler records what it gets, so the malformed key
  // was stopped before sending.
  EXPECT_EQ(seen.requests.size(), 1u);
  EXPECT_THROW_MSG(http::verify_api_key(key, server.url() + "/down"),
                   http::ApiError,
                   "Failed verifying the API key: HTTP 503 from " + server.url() + "/down/api/auth/verify");

  // The account, when the service names it; and the status behind a failure, when there was one.
  const http::KeyCheck named = http::check_api_key(key, server.url() + "/account");
  EXPECT_TRUE(named.accepted);
  EXPECT_EQ(named.account, "dev@example.com");
  // An accepted key whose reply names no account leaves the field unset, not empty.
  EXPECT_EQ(http::check_api_key(key, server.url() + "/ok").account, std::nullopt);
  EXPECT_EQ(http::check_api_key(key, server.url() + "/detail").account, std::nullopt);
  // The first address answers with 503, the second gives no HTTP reply at all, which is reported
  // as status 0.
  for (const auto& [address, status] :
       { std::pair{ server.url() + "/down", 503L }, std::pair{ std::string("http://127.0.0.1:1"), 0L } }) {
    SCOPED_TRACE(address);
    // Written as try and catch because the status is read from the exception itself; ADD_FAILURE
    // covers a call that returns normally.
    try {
      http::check_api_key(key, address);
      ADD_FAILURE() << "no error";
    } catch (const http::ApiError& e) {
      EXPECT_EQ(e.status(), status);
    }
  }
}

TEST(HttpClient, MemoriesAreFetchedAndUploadedUnderTheEncodedProject)
{
  Seen seen;
  LocalServer server([&](httplib::Server& s) {
    // The id is matched by (.+) because the server matches against the decoded path, where "a b/c"
    // contains a slash.
    s.Get(R"(/(plain|wrapped|odd)/api/projects/(.+)/memories)",
          [&](const httplib::Request& req, httplib::Response& res) {
            seen.add(req);
            const std::string list = R"([{"key":"a"},{"key":"b"}])";
            // Two reply shapes are accepted, a bare list and a list under "memories"; the third
            // one stands for an object with neither.
            res.set_content(req.matches[1] == "plain"     ? list
                            : req.matches[1] == "wrapped" ? R"({"memories":)" + list + "}"
                                                          : R"({"items":[]})",
                            "application/json");
          });
    s.Post(R"(/plain/api/projects/[^/]+/memories)", [&](const httplib::Request& req, httplib::Response& res) {
      seen.add(req);
      res.status = 201;
      res.set_content(R"({"id":7,"key":"a"})", "application/json");
    });
    s.Post(R"(/refuse/api/projects/[^/]+/memories)", [](const httplib::Request&, httplib::Response& res) {
      res.status = 422;
      res.set_content(R"({"detail":"bad\u001b[2Jpayload"})", "application/json");
    });
  });
  const std::string key = "zk_key_1234";
  const std::vector<Json> expected{ Json{ { "key", "a" } }, Json{ { "key", "b" } } };
  EXPECT_EQ(http::fetch_memories(Json(42), key, server.url() + "/plain"), expected);
  EXPECT_EQ(http::fetch_memories(Json("a b/c"), key, server.url() + "/wrapped"), expected);
  // Left bare, ".." would be a step up in the path and lead away from the project, so its dots are
  // percent-encoded too.
  EXPECT_EQ(http::fetch_memories(Json(".."), key, server.url() + "/plain"), expected);
  EXPECT_THROW_MSG(http::fetch_memories(Json(1), key, server.url() + "/odd"),
                   http::ApiError,
                   "Failed fetching memories: the reply from " + server.url() +
                     "/odd/api/projects/1/memories is not a list "
                     "of memories");
  // Refused before sending: this address records its requests, and the count below has no room for
  // another.
  EXPECT_THROW_MSG(http::fetch_memories(Json(nullptr), key, server.url() + "/plain"),
                   http::ApiError,
                   "Failed fetching memories: the project id must be an integer or non-empty text");

  const Json payload{ { "key", "a" }, { "content", "c" }, { "metadata", Json::object() } };
  EXPECT_EQ(http::upload_memory(Json("p"), key, server.url() + "/plain", payload),
            Json({ { "id", 7 }, { "key", "a" } }));
  // The ESC character of the reply becomes "?", which leaves "[2J" as harmless printable text.
  EXPECT_THROW_MSG(http::upload_memory(Json("p"), key, server.url() + "/refuse", payload),
                   http::ApiError,
                   "Failed uploading the memory: HTTP 422 from " + server.url() +
                     "/refuse/api/projects/p/memories: bad?[2Jpayload");

  // Four fetches, with the malformed /odd reply among them, and one upload. The /refuse handler
  // does not record, and the null id never left the client.
  ASSERT_EQ(seen.requests.size(), 5u);
  // target is the request line as sent, still encoded, whereas the path has already been decoded
  // by the server.
  EXPECT_EQ(seen.requests[0].target, "/plain/api/projects/42/memories");
  EXPECT_EQ(seen.requests[1].target, "/wrapped/api/projects/a%20b%2Fc/memories");
  EXPECT_EQ(seen.requests[2].target, "/plain/api/projects/%2E%2E/memories");
  EXPECT_EQ(seen.requests[4].method, "POST");
  EXPECT_EQ(Json::parse(seen.requests[4].body), payload);
  for (const auto& req : seen.requests) {
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer zk_key_1234");
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
  }
}
