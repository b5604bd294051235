// `zelkor auth login` as users run it: the real executable, its settings in a temporary folder,
// against zelkor-dev-service or a scripted service on 127.0.0.1.
#include "commands/device_login/login_test_support.hpp"
#include "host/version.hpp"
#include "support/dev_service.hpp"
#include "support/pty_process.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace zelkor_test;
using zelkor_precommit::Json;

namespace {

// Runs `zelkor auth login` from the first request to the saved key and compares output, exit
// status, settings file and the requests the service saw. DevService plays a working service whose
// approval is set by options or by its web page, while ScriptedService gives replies the former
// would not, such as malformed or hanging ones. A LoginHome per run, or per group of runs that
// save nothing, keeps settings and browser calls apart. A successful run asks for a device code,
// polls for the key, stores it and then verifies it, in that order.
std::string stored_key(const LoginHome& home)
{
  const std::string text = read_text(home.config_file());
  const auto at = text.find("api_key: ");
  // The 9 is the length of "api_key: ". For "api_key: zk_1\nteam: blue\n" the line ends at 13, so
  // 13 - 0 - 9 = 4 characters are taken, "zk_1". A last line without a newline also works, since
  // substr() cuts an oversized count at the end of the text. Without a key the result is empty.
  return at == std::string::npos ? "" : text.substr(at + 9, text.find('\n', at) - at - 9);
}

// The whole of stderr when the init reply is JSON but a needed field is missing, empty or of the
// wrong type. Replies that are not JSON get a different message.
const std::string incomplete_line =
  "✗ Server returned an incomplete device-flow response. Try again later, or check the zelkor status page.\n";

} // namespace

TEST(Login, FullRunPrintsTheTableLineByLine)
{
  // The four combinations matter because each flag changes lines of the output on its own: the
  // e-mail the approval line, the browser the opening line.
  const struct
  {
    bool email;
    bool no_browser;
  } cases[] = { { true, false }, { false, false }, { true, true }, { false, true } };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.email ? "e-mail" : "no e-mail") +
                 (c.no_browser ? ", --no-browser" : ", browser"));
    // One pending answer before approval makes the run poll twice, and the interval of 0 keeps
    // that fast. The space in the user code shows whether it is encoded for the URL yet printed as
    // it is.
    std::vector<std::string> options{ "--approve-after", "1", "--interval", "0", "--user-code", "WXYZ 12" };
    if (c.email) {
      options.insert(options.end(), { "--email", "dev@example.com" });
    }
    DevService service(options);
    LoginHome home;
    // Both trailing slashes go before any path is appended.
    const auto result =
      run_login(home.env(service.url() + "//"),
                c.no_browser ? std::vector<std::string>{ "--no-browser" } : std::vector<std::string>{});
    const std::string page = service.url() + "/auth/device";
    const std::string expected =
      std::string(c.no_browser ? "" : "  Opening browser to " + page + "\n") + "\n" +
      "  If the browser doesn't open, visit " + page + " and enter the code:\n" + "\n" + "    WXYZ 12\n" +
      "\n" + "  Waiting for approval...\n" +
      (c.email ? "  ✓ Authenticated as dev@example.com\n" : "  ✓ Authenticated.\n") +
      "  ✓ API key saved to " + home.config_file().string() + "\n" + "  ✓ Authentication verified.\n" + "\n" +
      "  Run `zelkor setup` to connect a project.\n";
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    // The browser runs detached, so its call may be logged after the login has ended: up to 2 s
    // are allowed for it. Where no call is expected the full wait would pass, so that is kept to
    // 50 ms. The space in the code arrives as %20.
    EXPECT_EQ(home.browser_calls(c.no_browser ? std::chrono::milliseconds(50) : std::chrono::seconds(2)),
              c.no_browser ? "" : page + "?code=WXYZ%2012\n");

    const std::string key = stored_key(home);
    // rfind() with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(key.rfind("zk_dev_", 0), 0u) << key;
    const Json requests = service.requests();
    // Init, a pending poll, the poll that brings the key, and verify. It is an ASSERT because the
    // lines below index into the list.
    ASSERT_EQ(requests.size(), 4u) << requests.dump();
    EXPECT_EQ(requests[0]["target"], "/api/auth/device/init");
    EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>()),
              Json({ { "client_name", "zelkor-cli/" + std::string(zelkor_precommit::version) } }));
    EXPECT_EQ(requests[1]["target"], "/api/auth/device/token");
    const std::string device_code = Json::parse(requests[1]["body"].get<std::string>())["device_code"];
    // Both polls carry the same device code.
    EXPECT_EQ(requests[2]["body"], requests[1]["body"]);
    // There is no key to send until approval.
    EXPECT_FALSE(requests[1]["headers"].contains("Authorization"));
    EXPECT_EQ(requests[3]["target"], "/api/auth/verify");
    // Compared with the key read back from the settings file, so the verified key and the stored
    // one are the same.
    EXPECT_EQ(requests[3]["headers"]["Authorization"], "Bearer " + key);
    // Neither secret ever reaches the terminal.
    EXPECT_EQ(result.out.find(key), std::string::npos);
    EXPECT_EQ(result.out.find(device_code), std::string::npos);
  }
}

TEST(Login, ApprovalPageApprovesOrDenies)
{
  for (const std::string action : { "approve", "deny" }) {
    SCOPED_TRACE(action);
    DevService service({ "--interval", "0", "--user-code", "QRST-VWXZ" });
    LoginHome home;
    // Written by the login thread and read only after join(), so it needs no lock.
    zelkor_precommit::foundation::ProcessResult result;
    // The login blocks while it polls, so it runs on its own thread and leaves this one free to
    // act as the user in the browser.
    std::thread login([&] { result = run_login(home.env(service.url()), { "--no-browser" }); });
    httplib::Client client(service.url());
    // The page shows the code and both buttons; its form posts the answer back.
    const auto page = client.Get("/auth/device?code=QRST-VWXZ");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("value=\"QRST-VWXZ\""), std::string::npos);
    EXPECT_NE(page->body.find(">Approve</button>"), std::string::npos);
    EXPECT_NE(page->body.find(">Deny</button>"), std::string::npos);
    // Wait until the login polls, so the answer finds it waiting.
    for (int i = 0; i < 500 && service.requests().size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto answer =
      client.Post("/auth/device", "code=QRST-VWXZ&action=" + action, "application/x-www-form-urlencoded");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // Must come before `result` is read; it also waits until the login has acted on the answer.
    login.join();
    if (action == "approve") {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(stored_key(home).rfind("zk_dev_", 0), 0u);
    } else {
      EXPECT_EQ(result.exit_status, 1);
      // A denial is reported with the server's reply as it came. The leading line break sets it
      // off from the progress lines on the terminal.
      EXPECT_EQ(result.err, "\n✗ Unexpected response from server: {\"error\":\"access_denied\"}\n");
      // A denied login leaves no settings file behind, not even an empty one.
      EXPECT_FALSE(std::filesystem::exists(home.config_file()));
    }
  }
}

TEST(Login, NoBrowserToStartIsReportedAndTheRunGoesOn)
{
  DevService service({ "--approve-after", "0", "--interval", "0" });
  // The two ways a browser can fail to start: none is configured, or the configured program does
  // not exist. Neither may end the run, since the user can open the printed address by hand.
  for (const auto& browser :
       { std::optional<std::string>(), std::optional<std::string>("/nonexistent/browser") }) {
    LoginHome home;
    const auto result = run_login(with(home.env(service.url()), { { "BROWSER", browser } }));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Matched from the start of the output: the notice takes the place of the "Opening browser"
    // line, and the usual instructions follow it.
    EXPECT_EQ(
      result.out.rfind("  Could not open browser automatically. Visit the URL below.\n\n  If the browser", 0),
      0u)
      << result.out;
  }
}

TEST(Login, FailingVerificationKeepsTheKey)
{
  DevService service({ "--approve-after", "0", "--interval", "0", "--reject-verify" });
  LoginHome home;
  const auto result = run_login(home.env(service.url()), { "--no-browser" });
  // Still a success: the key was granted and saved, and only the check afterwards failed.
  EXPECT_EQ(result.exit_status, 0);
  const std::string tail = "  ✓ API key saved to " + home.config_file().string() + "\n" +
                           "  ⚠ Saved the key, but verification failed: API key revoked\n" +
                           "    The key is stored anyway. Try `zelkor status` to diagnose.\n";
  // Guards the subtraction below. With output shorter than `tail` the unsigned difference would
  // wrap, and substr() would throw instead of giving a readable failure.
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  EXPECT_EQ(stored_key(home).rfind("zk_dev_", 0), 0u);
}

// A slow_down reply neither ends the run nor uses up the one pending answer that `--approve-after
// 1` asks for, so the login gets through three polls before it has the key.
TEST(Login, SlowDownFromTheDevServiceKeepsPolling)
{
  // interval -5 plus the 5 s of slow_down: no pause at all, so the test stays fast.
  DevService service({ "--approve-after", "1", "--interval", "-5", "--slow-down-once", "--email", "a@b.c" });
  LoginHome home;
  const auto result = run_login(home.env(service.url()), { "--no-browser" });
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("  ✓ Authenticated as a@b.c\n"), std::string::npos);
  EXPECT_EQ(service.requests().size(), 5u); // init, slow_down, pending, key, verify
}

TEST(Login, StoredKeyIsKeptUnlessTheUserSaysYes)
{
  // Shared by the three blocks, so their order matters: the two that expect no requests at all
  // must run before the one that logs in.
  DevService service({ "--approve-after", "0", "--interval", "0" });
  const std::string settings = "api_key: zk_old\nteam: blue\n";
  {
    SCOPED_TRACE("answer no on a terminal");
    LoginHome home;
    home.write_settings(settings);
    PtyProcess login({ zelkor_executable().string(), "auth", "login", "--no-browser" },
                     with(home.env(service.url()), { { "NO_COLOR", "1" } }));
    // Waiting for the prompt first makes sure the answer is given to this question.
    ASSERT_TRUE(login.read_until("[y/N]: "));
    // A terminal sends a carriage return for Enter.
    login.write("n\r");
    EXPECT_EQ(login.wait(), 0);
    // The "n" after the prompt is the terminal's echo of the typed answer; the piped run below has
    // none.
    EXPECT_EQ(login.output(),
              "You are already authenticated.\nRe-authenticate and replace the stored key? [y/N]: n\n"
              "Cancelled. No changes made.\n");
    EXPECT_EQ(read_text(home.config_file()), settings);
    // The question comes before any contact with the service, so declining leaves no unused device
    // code there.
    EXPECT_EQ(service.requests().size(), 0u);
  }
  {
    SCOPED_TRACE("standard input not a terminal takes the default, even when it says yes");
    LoginHome home;
    home.write_settings(settings);
    // Calls run_zelkor() directly because run_login() has no way to supply input.
    const auto result = run_zelkor(
      { "auth", "login" },
      { .environment = home.env(service.url()), .stdin_data = "y\n", .timeout = std::chrono::seconds(30) });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out,
              "You are already authenticated.\nRe-authenticate and replace the stored key? [y/N]: \n"
              "Cancelled. No changes made.\n");
    // Replacing a key needs an answer from a person at a terminal; a "y" that happens to be in a
    // pipe must not do it.
    EXPECT_EQ(read_text(home.config_file()), settings);
    EXPECT_EQ(service.requests().size(), 0u);
  }
  {
    SCOPED_TRACE("answer yes on a terminal");
    LoginHome home;
    home.write_settings(settings);
    PtyProcess login({ zelkor_executable().string(), "auth", "login", "--no-browser" },
                     with(home.env(service.url()), { { "NO_COLOR", "1" } }));
    ASSERT_TRUE(login.read_until("[y/N]: "));
    login.write("yes\r");
    EXPECT_EQ(login.wait(), 0);
    EXPECT_NE(login.output().find("  ✓ Authentication verified.\n"), std::string::npos) << login.output();
    const std::string text = read_text(home.config_file());
    // Only the key is replaced; the other settings stay in the file.
    EXPECT_NE(text.find("team: blue"), std::string::npos) << text;
    EXPECT_EQ(stored_key(home).rfind("zk_dev_", 0), 0u) << text;
  }
}

TEST(Login, OutputIsStyledOnATerminal)
{
  DevService service(
    { "--approve-after", "0", "--interval", "0", "--user-code", "ABCD-EFGH", "--email", "a@b.c" });
  LoginHome home;
  // Unlike the terminal runs above, this one does not set NO_COLOR, so styling is on.
  PtyProcess login({ zelkor_executable().string(), "auth", "login" }, home.env(service.url()));
  EXPECT_EQ(login.wait(), 0);
  const std::string page = service.url() + "/auth/device";
  // In these sequences 36 is cyan, 32 green, 1 bold and 0 a reset. Each styled piece closes with
  // its own reset, so the colour cannot run on into later text.
  const std::string expected =
    "  Opening browser to \x1b[36m" + page + "\x1b[0m\n\n" + "  If the browser doesn't open, visit \x1b[36m" +
    page + "\x1b[0m and enter the code:\n\n" +
    "    \x1b[1m\x1b[32mABCD-EFGH\x1b[0m\n\n  Waiting for approval...\n" +
    "  ✓ Authenticated as \x1b[36ma@b.c\x1b[0m\n" + "  ✓ API key saved to \x1b[36m" +
    home.config_file().string() + "\x1b[0m\n" + "\x1b[32m  ✓ Authentication verified.\x1b[0m\n\n" +
    "  Run `zelkor setup` to connect a project.\n";
  EXPECT_EQ(login.output(), expected);

  // The red error lines are styled whole, leading line break included.
  ScriptedService odd(Reply{ 200, init_reply() }, { Reply{ 400, R"({"error":"expired_token"})" } });
  LoginHome other;
  PtyProcess failing({ zelkor_executable().string(), "auth", "login", "--no-browser" }, other.env(odd.url()));
  EXPECT_EQ(failing.wait(), 1);
  // The reset comes before the hint, which stays unstyled.
  EXPECT_NE(failing.output().find("\x1b[31m\n✗ The device code expired or was never approved.\x1b[0m\n"
                                  "  Run `zelkor auth login` again to get a new code.\n"),
            std::string::npos)
    << failing.output();
}

TEST(Login, InitFailuresEndTheRunBeforeAnythingElse)
{
  const Json complete = Json::parse(init_reply());
  // The replies fall into three groups: JSON with unusable fields, an error status, and a body
  // that cannot be read as JSON or is too large. The huge one is valid JSON, 17 MB of blanks
  // inside brackets, so only its size can be the reason for refusing it.
  const struct
  {
    std::string name;
    Reply init;
    std::string err; // "URL" stands for the service's address
  } cases[] = {
    { "empty user code", { 200, init_reply({ { "user_code", "" } }) }, incomplete_line },
    { "no device code", { 200, init_reply({ { "device_code", nullptr } }) }, incomplete_line },
    { "device code false", { 200, init_reply({ { "device_code", false } }) }, incomplete_line },
    { "device code a number", { 200, init_reply({ { "device_code", 12345 } }) }, incomplete_line },
    { "array", { 200, "[1,2]" }, incomplete_line },
    { "null", { 200, "null" }, incomplete_line },
    { "interval words", { 200, init_reply({ { "interval", "soon" } }) }, incomplete_line },
    { "expires_in an object", { 200, init_reply({ { "expires_in", { { "s", 1 } } } }) }, incomplete_line },
    { "error status",
      { 502, "<html>Bad gateway</html>" },
      "✗ Failed starting device flow: HTTP 502 from URL/api/auth/device/init\n" },
    { "error status with detail",
      { 503, R"({"detail":"maintenance"})" },
      "✗ Failed starting device flow: HTTP 503 from URL/api/auth/device/init: maintenance\n" },
    { "html",
      { 200, "<!doctype html><html></html>" },
      "✗ Failed starting device flow: the reply from URL/api/auth/device/init is not JSON (HTTP 200)\n" },
    { "garbage",
      { 200, "{\"device_code\": \"abc" },
      "✗ Failed starting device flow: the reply from URL/api/auth/device/init is not JSON (HTTP 200)\n" },
    { "huge",
      { 200, "[" + std::string(17 * 1024 * 1024, ' ') + "]" },
      "✗ Failed starting device flow: the reply from URL/api/auth/device/init is larger than 16 MB\n" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedService service(c.init, {});
    LoginHome home;
    // Run without `--no-browser`, so that the missing browser log below means something.
    const auto result = run_login(home.env(service.url()));
    std::string err = c.err;
    // The port is known only once the service runs, so the address is filled in here. Messages
    // without "URL" stay as they are.
    if (const auto at = err.find("URL"); at != std::string::npos) {
      err.replace(at, 3, service.url());
    }
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
    // The service would have answered a poll with "pending", so a count of 0 shows the run stopped
    // at the init reply.
    EXPECT_EQ(service.token_requests(), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.config_file()));
    EXPECT_FALSE(std::filesystem::exists(home.browser_log()));
  }
  {
    // init_reply() drops null members, so this one is written by hand.
    SCOPED_TRACE("interval null");
    Json reply = complete;
    // An explicit null is refused like a wrong type.
    reply["interval"] = nullptr;
    ScriptedService service(Reply{ 200, reply.dump() }, {});
    LoginHome home;
    const auto result = run_login(home.env(service.url()));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, incomplete_line);
  }
}

TEST(Login, UnreachableOrUnsafeServiceIsOneClearLine)
{
  // One home serves the three cases, as none of them may create a settings file.
  LoginHome home;
  const std::string refused = "http://127.0.0.1:" + std::to_string(unused_port());
  const struct
  {
    std::string url;
    std::string err;
    Env extra;
  } cases[] = {
    { refused,
      "✗ Failed starting device flow: connection refused by " + refused + "/api/auth/device/init\n",
      {} },
    { "http://zelkor.example.com",
      "✗ Failed starting device flow: refusing plain http to "
      "http://zelkor.example.com/api/auth/device/init; the service address must use https\n",
      {} },
    { "not a url",
      "✗ Failed starting device flow: the service address not a url/api/auth/device/init is not a valid "
      "http or https URL\n",
      {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto result = run_login(home.env(c.url));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(home.config_file()));
  }
}

TEST(Login, HangingServiceTimesOut)
{
  // Init is answered normally, so the run gets as far as polling and the time-out strikes there.
  ScriptedService service(Reply{ 200, init_reply() }, {}, /*hang_tokens=*/true);
  LoginHome home;
  const auto begin = std::chrono::steady_clock::now();
  const auto result = run_login(with(home.env(service.url()), { { "ZELKOR_TEST_HTTP_TIMEOUT_MS", "300" } }),
                                { "--no-browser" });
  // Far above the 300 ms limit to allow for a slow machine, yet far below the 30 s after which
  // run_login() would give up.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_EQ(result.exit_status, 1);
  // The message speaks in whole seconds, so the 300 ms appear as 1 s.
  EXPECT_EQ(result.err,
            "\n✗ Failed polling device-flow token: timed out after 1 s waiting for " + service.url() +
              "/api/auth/device/token\n  Run `zelkor auth login` again once your connection is back.\n");
  EXPECT_FALSE(std::filesystem::exists(home.config_file()));
}

TEST(Login, BadSettingsAreAnErrorNamingTheFileAndStayUntouched)
{
  DevService service({ "--approve-after", "0", "--interval", "0" });
  LoginHome home;
  // An unterminated quoted key, which a lenient reader takes for a key running to the end.
  const std::string text = "api_key: \"zk_live_abc\nteam: blue\n";
  home.write_settings(text);
  const auto result = run_login(home.env(service.url()));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "✗ Cannot parse settings file " + home.config_file().string() +
              ": line 3, column 1: found unexpected end of stream while scanning a quoted scalar\n");
  EXPECT_EQ(read_text(home.config_file()), text);
  // The settings are read before the service is asked for anything, so no approval is spent on a
  // key that could not be saved.
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST(Login, PeerTextCannotDriveTheTerminal)
{
  // The code holds the sequence that clears the screen, the e-mail one that sets the window title
  // and ends with a bell character.
  ScriptedService service(Reply{ 200, init_reply({ { "user_code", "AB\x1b[2JCD" } }) },
                          { Reply{ 200, R"({"api_key":"zk_1","user_email":"x\u001b]0;pwned\u0007@y"})" } });
  LoginHome home;
  const auto result = run_login(home.env(service.url()));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // Only the control characters turn into "?"; the printable rest of each sequence stays visible
  // as plain text.
  EXPECT_NE(result.out.find("\n    AB?[2JCD\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  ✓ Authenticated as x?]0;pwned?@y\n"), std::string::npos) << result.out;
  // The browser gets the code as the service sent it, not the cleaned text, with the escape
  // character as %1B and the bracket as %5B.
  EXPECT_EQ(home.browser_calls(), service.url() + "/auth/device?code=AB%1B%5B2JCD\n");
}

TEST(Login, BesideAKeyFromTheEnvironmentStoresItsOwn)
{
  // The run's key is no stored key: the login asks nothing and stores the new key, never the
  // environment's.
  DevService service({ "--approve-after", "0", "--interval", "0" });
  LoginHome home;
  home.write_settings("team: blue\n");
  const auto result =
    run_login(with(home.env(service.url()), { { "ZELKOR_API_KEY", "zk_ci_key" } }), { "--no-browser" });
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out.find("already authenticated"), std::string::npos) << result.out;
  const std::string text = read_text(home.config_file());
  // The new key is added after the existing settings, which keep their place.
  EXPECT_TRUE(text.starts_with("team: blue\napi_key: zk_dev_")) << text;
  EXPECT_EQ(text.find("zk_ci_key"), std::string::npos) << text;
}
