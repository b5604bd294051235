// Polling for the token: every outcome, the pauses between polls and Ctrl+C.
#include "commands/device_login/device_login_detail.hpp"
#include "commands/device_login/login_test_support.hpp"
#include "support/dev_service.hpp"
#include "support/pty_process.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace zelkor_test;
using zelkor_precommit::Json;
namespace detail = zelkor_precommit::commands::device_login::detail;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// A 400 whose JSON error keeps the login polling. The HTTP status alone does not end it, while a
// 500 with an HTML body does.
const Reply pending{ 400, R"({"error":"authorization_pending"})" };

// Expected start of standard output. "URL" is a placeholder for the service's address, whose port
// is known only at run time, so this text goes through with_url before it is compared.
const std::string waiting_lines =
  "\n  If the browser doesn't open, visit URL/auth/device and enter the code:\n\n"
  "    ABCD-EFGH\n\n  Waiting for approval...\n";

// Takes the text by value, so the shared constants and the case table keep their placeholders and
// only the copy is edited.
std::string with_url(std::string text, const std::string& url)
{
  // The search resumes behind the inserted address, not at its start, so an address that itself
  // held "URL" could not make the loop run forever. With a match at 2 and an address of 22
  // characters, the next search starts at 24.
  for (auto at = text.find("URL"); at != std::string::npos; at = text.find("URL", at + url.size())) {
    text.replace(at, 3, url);
  }
  return text;
}

} // namespace

// Each case scripts one login from start to end and checks its exit status, both output streams,
// the config file and the number of polls. A success must store the key, and a failure must leave
// no config file.
TEST(PollForToken, EveryOutcomeOfTheTokenReplies)
{
  const struct
  {
    std::string name;
    std::string init;
    // Replies to successive polls, in order. Where a case ends before its last reply is used,
    // token_requests shows it.
    std::vector<Reply> tokens;
    int status;
    std::string out_tail; // after the waiting lines
    // Compared as a whole, so a success must leave standard error empty.
    std::string err;
    // Exact count, so a poll too many fails as well as one too few. It is 0 when the deadline has
    // passed before the first poll: an expires_in of 0.99 is cut to 0 seconds, and the key that
    // lies ready is never fetched.
    size_t token_requests;
  } cases[] = {
    { "pending then key with e-mail",
      init_reply(),
      { pending, { 200, R"({"api_key":"zk_1","user_email":"me@x.io"})" } },
      0,
      "  ✓ Authenticated as me@x.io\n",
      "",
      2 },
    { "empty e-mail",
      init_reply(),
      { { 200, R"({"api_key":"zk_1","user_email":""})" } },
      0,
      "  ✓ Authenticated.\n",
      "",
      1 },
    { "key beside an error",
      init_reply(),
      { { 200, R"({"api_key":"zk_1","error":"expired_token"})" } },
      0,
      "  ✓ Authenticated.\n",
      "",
      1 },
    { "empty key, pending",
      init_reply(),
      { { 400, R"({"api_key":"","error":"authorization_pending"})" }, { 200, R"({"api_key":"zk_1"})" } },
      0,
      "  ✓ Authenticated.\n",
      "",
      2 },
    { "null key, expired",
      init_reply(),
      { { 400, R"({"api_key":null,"error":"expired_token"})" } },
      1,
      "",
      "\n✗ The device code expired or was never approved.\n  Run `zelkor auth login` again to get a new "
      "code.\n",
      1 },
    { "expired after pending",
      init_reply(),
      { pending, pending, { 400, R"({"error":"expired_token"})" } },
      1,
      "",
      "\n✗ The device code expired or was never approved.\n  Run `zelkor auth login` again to get a new "
      "code.\n",
      3 },
    { "array",
      init_reply(),
      { { 200, "[1,\"a\"]" } },
      1,
      "",
      "\n✗ Unexpected response from server: [1,\"a\"]\n",
      1 },
    { "text",
      init_reply(),
      { { 200, "\"hello\"" } },
      1,
      "",
      "\n✗ Unexpected response from server: \"hello\"\n",
      1 },
    { "null", init_reply(), { { 200, "null" } }, 1, "", "\n✗ Unexpected response from server: null\n", 1 },
    { "unknown error",
      init_reply(),
      { { 400, R"({"error":"access_denied"})" } },
      1,
      "",
      "\n✗ Unexpected response from server: {\"error\":\"access_denied\"}\n",
      1 },
    { "no error",
      init_reply(),
      { { 200, R"({"status":"ok"})" } },
      1,
      "",
      "\n✗ Unexpected response from server: {\"status\":\"ok\"}\n",
      1 },
    { "echoed device code is masked",
      init_reply(),
      { { 400, R"({"error":"bad","device_code":"dc-secret-0123456789"})" } },
      1,
      "",
      "\n✗ Unexpected response from server: {\"error\":\"bad\",\"device_code\":\"***\"}\n",
      1 },
    { "error status without JSON",
      init_reply(),
      { pending, { 500, "<html>oops</html>" } },
      1,
      "",
      "\n✗ Failed polling device-flow token: HTTP 500 from URL/api/auth/device/token\n"
      "  Run `zelkor auth login` again once your connection is back.\n",
      2 },
    { "expires_in 0",
      init_reply({ { "expires_in", 0 } }),
      { { 200, R"({"api_key":"zk_1"})" } },
      1,
      "",
      "\n✗ Timed out waiting for approval. Run `zelkor auth login` again.\n",
      0 },
    { "expires_in below 0",
      init_reply({ { "expires_in", -3 } }),
      { { 200, R"({"api_key":"zk_1"})" } },
      1,
      "",
      "\n✗ Timed out waiting for approval. Run `zelkor auth login` again.\n",
      0 },
    { "expires_in a fraction below 1",
      init_reply({ { "expires_in", 0.99 } }),
      { { 200, R"({"api_key":"zk_1"})" } },
      1,
      "",
      "\n✗ Timed out waiting for approval. Run `zelkor auth login` again.\n",
      0 },
    { "no interval nor expires_in, key at once",
      init_reply({ { "interval", nullptr }, { "expires_in", nullptr } }),
      { { 200, R"({"api_key":"zk_1"})" } },
      0,
      "  ✓ Authenticated.\n",
      "",
      1 },
    { "interval a fraction below 1",
      init_reply({ { "interval", 0.9 } }),
      { pending, pending, { 200, R"({"api_key":"zk_1"})" } },
      0,
      "  ✓ Authenticated.\n",
      "",
      3 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service and a new home for each case: the request count starts at zero, and a config
    // file found afterwards can only come from this login.
    ScriptedService service(Reply{ 200, c.init }, c.tokens);
    LoginHome home;
    const auto result = run_login(home.env(service.url()), { "--no-browser" });
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, with_url(c.err, service.url()));
    const std::string head = with_url(waiting_lines, service.url());
    // The waiting lines are expected in failing cases too, even where the code has expired from
    // the start. substr stops at the end of a short output, so that shows up as a mismatch.
    EXPECT_EQ(result.out.substr(0, head.size()), head);
    // substr throws when its start lies beyond the end, so output shorter than the head is treated
    // as having no rest.
    const std::string rest = result.out.size() > head.size() ? result.out.substr(head.size()) : "";
    if (c.status == 0) {
      // Compares just the beginning of the rest; whatever the login prints after this line is left
      // open.
      EXPECT_EQ(rest.substr(0, c.out_tail.size()), c.out_tail);
      EXPECT_NE(read_text(home.config_file()).find("api_key: zk_1"), std::string::npos);
    } else {
      // After the waiting lines a failure writes nothing more to standard output; its message
      // belongs on standard error.
      EXPECT_EQ(rest, "");
      EXPECT_FALSE(std::filesystem::exists(home.config_file()));
    }
    EXPECT_EQ(service.token_requests(), c.token_requests);
    for (const auto& request : service.requests()) {
      // The list also holds requests to other paths, such as the one that started the login, so
      // the polls are picked out by path.
      if (request.path == "/api/auth/device/token") {
        // Comparing parsed JSON ignores spacing and key order, but an additional field in the body
        // would fail.
        EXPECT_EQ(Json::parse(request.body), Json({ { "device_code", "dc-secret-0123456789" } }));
      }
    }
    // The device code must not reach the user in any case, including the one where the server
    // echoes it. Searching for its first part also catches a shortened code.
    EXPECT_EQ(result.out.find("dc-secret"), std::string::npos);
    EXPECT_EQ(result.err.find("dc-secret"), std::string::npos);
  }
}

TEST(PollForToken, OnePauseOfTheIntervalLiesBetweenPolls)
{
  // Text that holds a decimal integer is read as that integer.
  ScriptedService service(Reply{ 200, init_reply({ { "interval", "1" } }) },
                          { pending, { 200, R"({"api_key":"zk_1"})" } });
  LoginHome home;
  const auto result = run_login(home.env(service.url()), { "--no-browser" });
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const auto requests = service.requests();
  // Two polls with one request before them and one after, so the polls are entries 1 and 2. The
  // assertion ends the test before a shorter list could be indexed out of range.
  ASSERT_EQ(requests.size(), 4u);
  const auto gap = requests[2].at - requests[1].at;
  // Measured where the service received the polls; scheduling can shift each by a little.
  EXPECT_GE(gap, milliseconds(950));
  // Had the text "1" been rejected as an interval, the default of 5 s would apply and break this
  // bound.
  EXPECT_LT(gap, milliseconds(2500));
}

// The first poll is answered with pending at about 0 s. The pause of 1 s then uses up the whole
// lifetime of 1 s, so the login gives up without a second poll.
TEST(PollForToken, APauseThatPassesTheDeadlineEndsInTheTimeOut)
{
  ScriptedService service(Reply{ 200, init_reply({ { "interval", 1 }, { "expires_in", "1" } }) },
                          { pending });
  LoginHome home;
  const auto result = run_login(home.env(service.url()), { "--no-browser" });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "\n✗ Timed out waiting for approval. Run `zelkor auth login` again.\n");
  EXPECT_EQ(service.token_requests(), 1u);
}

// The four polls get pending, slow_down, pending and the key. The device flow standard adds 5 s on
// slow_down, and -4 + 5 gives the 1 s expected from then on.
TEST(PollForToken, SlowDownLengthensThisAndEveryLaterPause)
{
  // interval -4: no pause until slow_down makes it 1 s for the rest of the login.
  ScriptedService service(
    Reply{ 200, init_reply({ { "interval", -4 } }) },
    { pending, { 400, R"({"error":"slow_down"})" }, pending, { 200, R"({"api_key":"zk_1"})" } });
  LoginHome home;
  const auto result = run_login(home.env(service.url()), { "--no-browser" });
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // Keeps just the arrival times of polls, so that index 0 is the first poll whatever other
  // requests were made.
  std::vector<Clock::time_point> polls;
  for (const auto& request : service.requests()) {
    if (request.path == "/api/auth/device/token") {
      polls.push_back(request.at);
    }
  }
  ASSERT_EQ(polls.size(), 4u);
  // A negative interval means no pause, and a plain pending reply does not change that.
  EXPECT_LT(polls[1] - polls[0], milliseconds(800));
  // Measured where the service received the polls; scheduling can shift each by a little.
  EXPECT_GE(polls[2] - polls[1], milliseconds(950));
  // The reply before this pause was an ordinary pending, so the longer interval has to outlast the
  // slow_down that caused it.
  EXPECT_GE(polls[3] - polls[2], milliseconds(950));
}

TEST(PollForToken, RefusedConnectionMidPolling)
{
  // Held by pointer so that the service can be destroyed while the login is still running. The
  // interval of 1 s leaves time to do so between two polls.
  auto service = std::make_unique<DevService>(std::vector<std::string>{ "--interval", "1" });
  // Copied now because the expected message needs the address after the service is gone.
  const std::string url = service->url();
  LoginHome home;
  zelkor_precommit::foundation::ProcessResult result;
  // The thread writes result without a lock, so it must not be read until join has returned.
  std::thread login([&] { result = run_login(home.env(url), { "--no-browser" }); });
  // Once the first poll was answered, the service goes away before the next one.
  for (int i = 0; i < 500; ++i) {
    // Two requests mean the one that started the login and the first poll. The loop waits about
    // 2.5 s at most, then goes on regardless.
    if (service->requests().size() >= 2) {
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  service.reset();
  login.join();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "\n✗ Failed polling device-flow token: connection refused by " + url +
              "/api/auth/device/token\n  Run `zelkor auth login` again once your connection is back.\n");
  EXPECT_FALSE(std::filesystem::exists(home.config_file()));
}

TEST(PollForToken, CtrlCDuringAPauseOrARequestCancelsAtOnce)
{
  const struct
  {
    std::string name;
    // True holds back the reply to the poll, so that Ctrl+C meets a request under way instead of a
    // pause.
    bool hang;
  } cases[] = { { "pause of the default interval", false }, { "slow request", true } };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without "interval" the pause is 5 s; the test never waits for it.
    ScriptedService service(Reply{ 200, init_reply({ { "interval", nullptr } }) }, { pending }, c.hang);
    LoginHome home;
    // Existing settings make it visible if a cancelled login rewrites or removes the file.
    home.write_settings("team: blue\n");
    // The real executable runs on a pseudo-terminal, which in its usual mode turns the byte 3
    // written below into SIGINT, as a pressed Ctrl+C would.
    PtyProcess login({ zelkor_executable().string(), "auth", "login", "--no-browser" },
                     with(home.env(service.url()), { { "NO_COLOR", "1" } }));
    ASSERT_TRUE(service.wait_for_token_requests(1));
    // Gives the first case time to receive its reply and enter the pause; without this the key
    // press could still hit the request.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(service.token_requests(), 1u); // still pausing or waiting for the reply
    const auto begin = Clock::now();
    login.write("\x03");
    // Waits longer than the bound checked next, so a slow exit is reported as a missed bound
    // together with its status.
    const int status = login.wait(milliseconds(5000));
    // At once rather than after the pause or the request time-out; the margin is for loaded
    // machines.
    EXPECT_LT(Clock::now() - begin, milliseconds(2000));
    // 128 plus 2, the number of SIGINT.
    EXPECT_EQ(status, 130);
    const std::string out = login.output();
    EXPECT_NE(out.find("  Waiting for approval...\n"), std::string::npos) << out;
    // The expected ending is 12 characters long, both newlines included, and nothing may follow
    // it.
    EXPECT_EQ(out.substr(out.size() - 12), "\nCancelled.\n") << out;
    EXPECT_EQ(read_text(home.config_file()), "team: blue\n");
    EXPECT_EQ(service.token_requests(), 1u);
  }
}

TEST(PollForToken, CtrlCAtTheQuestionIsTheDefaultInterrupt)
{
  ScriptedService service(Reply{ 200, init_reply() }, {});
  LoginHome home;
  // With a key already stored, the login asks before replacing it, and that question is where the
  // test interrupts.
  home.write_settings("api_key: zk_old\n");
  PtyProcess login({ zelkor_executable().string(), "auth", "login" },
                   with(home.env(service.url()), { { "NO_COLOR", "1" } }));
  ASSERT_TRUE(login.read_until("[y/N]: "));
  login.write("\x03");
  EXPECT_EQ(login.wait(), 128 + SIGINT);
  EXPECT_EQ(read_text(home.config_file()), "api_key: zk_old\n");
  // The question comes before any contact with the service, so an interrupt here leaves no login
  // started on the server.
  EXPECT_TRUE(service.requests().empty());
}

TEST(InitReply, WholeSecondsAndDefaults)
{
  const struct
  {
    Json value;
    // Empty means the value is unusable as seconds, which differs from a valid 0. Fractions are
    // cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Numbers too large are held at INT64_MAX
    // instead of wrapping: 18446744073709551615 would otherwise turn into -1.
    std::optional<std::int64_t> seconds;
  } cases[] = {
    { 3, 3 },
    { -2, -2 },
    { 2.9, 2 },
    { -2.9, -2 },
    { "42", 42 },
    { "-7", -7 },
    { "+8", 8 },
    { "007", 7 },
    { "1.5", {} },
    { "", {} },
    { " 4", {} },
    { "four", {} },
    { nullptr, {} },
    { true, {} },
    { Json::array(), {} },
    { Json::object(), {} },
    { 1e300, INT64_MAX },
    { "99999999999999999999999", INT64_MAX },
    { 18446744073709551615ull, INT64_MAX },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(detail::whole_seconds(c.value), c.seconds);
  }
  // With both timing fields absent the reply is still accepted, and the defaults are 5 s between
  // polls and a lifetime of 900 s.
  const auto init = detail::read_init_reply(Json{ { "device_code", "d" }, { "user_code", "u" } });
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(init->interval, 5);
  EXPECT_EQ(init->expires_in, 900);
  // A given 0 is kept; the default stands in for a missing value, not for a zero.
  EXPECT_EQ(detail::read_init_reply(Json{ { "device_code", "d" }, { "user_code", "u" }, { "interval", 0 } })
              ->interval,
            0);
}

TEST(InitReply, UserCodeIsPercentEncoded)
{
  // These characters pass unchanged, the slash among them.
  EXPECT_EQ(detail::percent_encode_code("AZaz09-._~/"), "AZaz09-._~/");
  EXPECT_EQ(detail::percent_encode_code("AB CD"), "AB%20CD");
  // Unencoded, these characters would split or end a URL's query. The percent sign is encoded as
  // well, or it would be read as the start of an escape.
  EXPECT_EQ(detail::percent_encode_code("a&b=c?d#e+f%"), "a%26b%3Dc%3Fd%23e%2Bf%25");
  // Encoding works on UTF-8 bytes, not characters: é is the two bytes C3 A9 and so becomes two
  // escapes.
  EXPECT_EQ(detail::percent_encode_code("é"), "%C3%A9");
}
