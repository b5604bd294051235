// One exchange through the transport against a server on 127.0.0.1: the reply whatever its
// status, the headers each request carries, and the refusals made before anything is sent.

#include "host/protocol/http_client_detail.hpp"
#include "host/protocol/http_transport.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/local_server.hpp"

#include <gtest/gtest.h>
#include <mutex>

namespace http = zelkor_precommit::protocol::http_client;
using http::detail::Request;

namespace {

// Filled by the server's threads and read by the test, in both cases under the mutex.
struct Recorded
{
  std::mutex mutex;
  std::vector<httplib::Request> requests;
};

// The handlers keep a reference to recorded, so the caller must declare it before the server. The
// server is returned by value and built directly in the caller's variable, without a copy or a
// move.
zelkor_test::LocalServer transport_server(Recorded& recorded)
{
  return zelkor_test::LocalServer([&recorded](httplib::Server& s) {
    const auto answer = [&recorded](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(recorded.mutex);
        // Recorded before the reply is filled in, so a request is in the list by the time the
        // client has its answer.
        recorded.requests.push_back(req);
      }
      // The path names the status wanted: "/404" without its slash is "404". The \d+ in the routes
      // keeps anything but digits away from stoi.
      res.status = std::stoi(req.path.substr(1));
      res.set_content("body of " + req.path, "text/plain");
    };
    s.Get(R"(/\d+)", answer);
    s.Post(R"(/\d+)", answer);
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // One byte over the limit, the smallest body that has to be refused.
      res.set_content(std::string(http::detail::MAX_REPLY_BYTES + 1, 'x'), "text/plain");
    });
  });
}

} // namespace

TEST(HttpTransport, TheReplyWhateverItsStatus)
{
  Recorded recorded;
  const auto server = transport_server(recorded);
  const std::string key = "zk_secret_key";
  // Error statuses come back as replies and not as exceptions at this level, and the 302, sent
  // without a Location header, is returned as it is.
  for (const int status : { 200, 204, 302, 404, 503 }) {
    SCOPED_TRACE(status);
    const http::detail::Reply reply =
      http::detail::perform({ .url = server.url() + "/" + std::to_string(status), .context = " testing" });
    EXPECT_EQ(reply.status, status);
    EXPECT_TRUE(reply.status_line.starts_with(std::to_string(status) + " ")) << reply.status_line;
    EXPECT_EQ(reply.url, server.url() + "/" + std::to_string(status));
    // Integer division leaves the hundreds: 204 / 100 is 2 and counts as success, 302 / 100 is 3
    // and does not.
    EXPECT_EQ(http::detail::is_success(reply), status / 100 == 2);
    // HTTP allows no body with a 204, so the text set by the handler does not arrive.
    if (status != 204) {
      EXPECT_EQ(reply.body, "body of /" + std::to_string(status));
    }
  }
  // A POST with a key: the body as given, JSON headers, the key only in Authorization; the shown
  // URL without the password written into it.
  const std::string with_user =
    "http://user:pw@127.0.0.1:" + server.url().substr(server.url().rfind(':') + 1);
  // The URL carries a user and password as well as the key being given, so two credentials compete
  // for one Authorization header. The key has to win, as the Bearer check below shows.
  const auto posted = http::detail::perform(
    { .method = "POST", .url = with_user + "/201", .body = "{\"a\":1}", .api_key = &key });
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.url.find("pw"), std::string::npos) << posted.url;
  std::lock_guard lock(recorded.mutex);
  // Five GETs from the loop and the one POST; the first and last entries stand for the two kinds.
  ASSERT_EQ(recorded.requests.size(), 6u);
  EXPECT_FALSE(recorded.requests.front().has_header("Authorization"));
  const httplib::Request& post = recorded.requests.back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, "{\"a\":1}");
  EXPECT_EQ(post.get_header_value("Authorization"), "Bearer " + key);
  EXPECT_EQ(post.get_header_value("Content-Type"), "application/json");
  EXPECT_TRUE(post.get_header_value("User-Agent").starts_with("zelkor-cli/"));
}

TEST(HttpTransport, RefusedBeforeAnythingIsSentAndRedacted)
{
  Recorded recorded;
  const auto server = transport_server(recorded);
  const std::string bad_key = "zk_key\r\nX-Injected: 1";
  // The address is a working one that records what it receives, so the empty list checked below
  // proves that the refusal came before any connection was used.
  EXPECT_THROW_MSG(
    http::detail::perform({ .url = server.url() + "/200", .api_key = &bad_key, .context = " checking" }),
    http::ApiError,
    "Failed checking: the API key holds control characters; run `zelkor auth login` again");
  // A secret the cause would show is replaced wherever it stands.
  EXPECT_THROW_MSG(
    http::detail::perform({ .url = "http://example.com/code-ABCD-1234",
                            .context = " polling",
                            .secrets = { "ABCD-1234", "ab" } }),
    http::ApiError,
    "Failed polling: refusing plain http to http://example.com/code-***; the service address must "
    "use https");
  {
    std::lock_guard lock(recorded.mutex);
    EXPECT_TRUE(recorded.requests.empty());
  }
  // A reply past the bound is no reply.
  EXPECT_THROW(http::detail::perform({ .url = server.url() + "/huge" }), http::ApiError);
}

TEST(HttpTransport, RedactReplacesSecretsOfFourBytesOrMore)
{
  // Four bytes is the shortest secret replaced: WXYZ goes while abc stays, since hiding very short
  // strings would garble ordinary words. Repeated occurrences are all replaced, and so are several
  // secrets in one text.
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
    { "key zk_1234 and zk_1234 again", { "zk_1234" }, "key *** and *** again" },
    { "short abc stays", { "abc" }, "short abc stays" },
    { "code WXYZ, key k-9999", { "WXYZ", "k-9999" }, "code ***, key ***" },
    { "nothing to hide", {}, "nothing to hide" },
    { "", { "abcd" }, "" },
  };
  for (const auto& [text, secrets, redacted] : cases) {
    EXPECT_EQ(http::detail::redact(text, secrets), redacted) << text;
  }
}
