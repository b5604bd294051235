// The API key and the device code never show up in what zelkor prints, logs or reports, on the
// happy path and on the failure paths, and the settings file stays private.

#include "faults/fault_support.hpp"
#include "host/json.hpp"
#include "support/dev_service.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

using zelkor_precommit::Json;
using zelkor_test::TempDir;

namespace {

// Runs the zelkor executable against a local HTTP service and searches what it prints for the
// device code and API key used in that exchange. One helper starts each run with a given home and
// service URL and returns its status and both streams; a second searches those streams. The
// secrets come from the requests the dev service recorded, or from constants that a purpose-built
// server echoes in its errors. Runs within a test share a home, so their order matters: the login
// writes the settings file that later commands read, and a rewrite of that file changes which key
// they send.
struct Outputs
{
  // No process exits with a negative status, so a value that was not filled in cannot pass for
  // success.
  int status = -1;
  std::string out;
  std::string err;
};

Outputs zelkor(const std::vector<std::string>& args,
               const std::filesystem::path& home,
               const std::string& url,
               const std::string& input = "",
               const zelkor_test::Environment& extra = {})
{
  zelkor_test::Environment environment = { { "ZELKOR_HOME", home.string() },
                                           { "ZELKOR_API_URL", url },
                                           { "NO_COLOR", "1" } };
  // Added after the three fixed entries. The callers here pass ZELKOR_API_KEY, which is not among
  // those, so no name occurs twice.
  environment.insert(environment.end(), extra.begin(), extra.end());
  const auto result = zelkor_test::run_zelkor(
    args, { .environment = environment, .stdin_data = input, .timeout = std::chrono::seconds(30) });
  return { zelkor_test::shell_status(result), result.out, result.err };
}

// Fails the test when any secret appears in any stream of `run`.
void expect_no_secret(const Outputs& run, const std::vector<std::string>& secrets)
{
  for (const auto& secret : secrets) {
    // A short string could turn up by chance, and an empty one is found at position 0 of any text.
    // ASSERT_GE returns from this helper alone, so the calling test goes on after such a failure.
    ASSERT_GE(secret.size(), 8u) << "a secret too short to search for";
    EXPECT_EQ(run.out.find(secret), std::string::npos) << "secret on standard output:\n" << run.out;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << "secret on standard error:\n" << run.err;
  }
}

// The device codes polled with and the API keys sent, as the service recorded them.
std::vector<std::string> secrets_seen(const zelkor_test::DevService& service)
{
  std::vector<std::string> secrets;
  for (const Json& record : service.requests()) {
    if (record["path"] == "/api/auth/device/token") {
      // The code is read from the polling request's body, because the reply that handed it out is
      // not among the recorded requests.
      secrets.push_back(Json::parse(record["body"].get<std::string>())["device_code"].get<std::string>());
    }
    const Json& headers = record["headers"];
    if (headers.contains("Authorization")) {
      // Drops the first seven characters, the length of "Bearer ", without comparing them. A
      // header shorter than that would make substr throw.
      secrets.push_back(headers["Authorization"].get<std::string>().substr(std::string("Bearer ").size()));
    }
  }
  // std::unique removes adjacent duplicates, hence the sort: three polls with one code and two
  // calls with one key shrink to two entries. The result is in string order, so back() is the API
  // key as long as keys sort after device codes, which the login test relies on.
  std::sort(secrets.begin(), secrets.end());
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  return secrets;
}

std::string mcp_add_memory_input()
{
  // dump() without an indent puts no line break inside a message, so each request takes exactly
  // one line, as the server expects. The ids 1 and 2 keep the two replies apart.
  return Json{
    { "jsonrpc", "2.0" },
    { "id", 1 },
    { "method", "initialize" },
    { "params", { { "protocolVersion", "2025-06-18" } } }
  }.dump() +
         "\n" +
         Json{
           { "jsonrpc", "2.0" },
           { "id", 2 },
           { "method", "tools/call" },
           { "params",
             { { "name", "add_memory" },
               { "arguments", { { "name", "Build notes" }, { "content", "Use ninja." } } } } }
         }.dump() +
         "\n";
}

mode_t mode_of(const std::filesystem::path& path)
{
  // Zeroed first, so when stat fails the result is 0, which matches neither 0600 nor 0700, and a
  // missing file fails the check.
  struct stat st
  {};
  ::stat(path.c_str(), &st);
  // Cuts off the file type but keeps the setuid, setgid and sticky bits: a regular file's 0100600
  // becomes 0600, while a setgid directory would give 02700 and not pass for 0700.
  return st.st_mode & 07777;
}

} // namespace

// A whole login, a memory write and an MCP add_memory call, all with --verbose.
TEST(Secrets, LoginAndMemoryWritesKeepThemOut)
{
  zelkor_test::DevService service(
    { "--interval", "0", "--approve-after", "2", "--email", "dev@example.com" });
  TempDir base;
  // Neither folder exists yet, so the login has to create both, and the modes checked below are
  // the ones it chose.
  const auto home = base.path() / "new" / "home";
  const Outputs login = zelkor({ "--verbose", "auth", "login", "--no-browser" }, home, service.url());
  ASSERT_EQ(login.status, 0) << login.out << login.err;
  ASSERT_NE(login.out.find("✓ Authentication verified."), std::string::npos) << login.out;
  const std::vector<std::string> login_secrets = secrets_seen(service);
  // Repeated polls carry the same code, and the verification request carries the key. The count
  // also guards the searches that follow: with an empty list they would look for nothing and pass.
  ASSERT_EQ(login_secrets.size(), 2u) << "one device code and one key expected";
  expect_no_secret(login, login_secrets);

  EXPECT_EQ(mode_of(home / "config.yaml"), 0600u);
  EXPECT_EQ(mode_of(home), 0700u);
  EXPECT_EQ(mode_of(base.path() / "new"), 0700u);

  // The text is read back first so that the key saved by the login survives; the added project is
  // where the memory commands write.
  zelkor_test::write_text(home / "config.yaml",
                          zelkor_test::read_text(home / "config.yaml") + "project_id: 7\n");
  const Outputs add =
    zelkor({ "--verbose", "memory", "add", "Deploy steps", "Outputs make deploy." }, home, service.url());
  EXPECT_EQ(add.status, 0) << add.err;
  expect_no_secret(add, login_secrets);

  const Outputs mcp = zelkor({ "--verbose", "mcp" }, home, service.url(), mcp_add_memory_input());
  EXPECT_EQ(mcp.status, 0) << mcp.err;
  // The server exits with 0 even when the tool call fails, so success has to be read from the
  // reply.
  EXPECT_NE(mcp.out.find(R"("isError":false)"), std::string::npos) << mcp.out;
  expect_no_secret(mcp, login_secrets);

  for (const std::vector<std::string>& args :
       { std::vector<std::string>{ "--verbose", "setup", "7" },
         std::vector<std::string>{ "--verbose", "status" },
         std::vector<std::string>{ "--verbose", "status", "--json" } }) {
    SCOPED_TRACE(args[1]);
    // This run takes the key from the settings file, the next one from the environment. Exit
    // statuses are not checked here, just the streams.
    expect_no_secret(zelkor(args, home, service.url()), login_secrets);
    // The same key given for the run is not shown either.
    expect_no_secret(zelkor(args, home, service.url(), "", { { "ZELKOR_API_KEY", login_secrets.back() } }),
                     login_secrets);
  }
  // The service's record still holds the login's requests, so a different key sent by any later
  // run would add an entry and break the equality.
  EXPECT_EQ(secrets_seen(service), login_secrets) << "the memory writes used the key from the login";
}

// Failure paths: a verification refused, an upload refused with 401, with and without MCP.
TEST(Secrets, RefusalsKeepThemOut)
{
  zelkor_test::DevService service({ "--interval", "0", "--approve-after", "0", "--reject-verify" });
  TempDir home;
  // A settings file that others could read becomes private with the first save.
  zelkor_test::write_text(home.path() / "config.yaml", "team: core\n");
  // The perms add up to 0644 and replace the old mode, so the starting point does not depend on
  // the umask.
  std::filesystem::permissions(home.path() / "config.yaml",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                 std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const Outputs login = zelkor({ "--verbose", "auth", "login", "--no-browser" }, home.path(), service.url());
  // The key is saved before it is verified, so a refused verification leaves a warning and status
  // 0.
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(mode_of(home.path() / "config.yaml"), 0600u);
  EXPECT_NE(login.out.find("⚠ Saved the key, but verification failed: API key revoked"), std::string::npos)
    << login.out;
  const auto secrets = secrets_seen(service);
  // The refused verification was recorded too, which is how the key gets into the list.
  ASSERT_EQ(secrets.size(), 2u);
  expect_no_secret(login, secrets);

  // A key the service does not know.
  const std::string unknown_key = "zk_unknown_0123456789abcdef";
  zelkor_test::write_text(home.path() / "config.yaml", "api_key: " + unknown_key + "\nproject_id: 7\n");
  const Outputs add = zelkor({ "--verbose", "memory", "add", "Name", "text" }, home.path(), service.url());
  EXPECT_EQ(add.status, 1);
  // Comparing the whole stream also shows that --verbose adds nothing else to standard error here.
  EXPECT_EQ(add.err,
            "✗ Failed fetching memories: HTTP 401 from " + service.url() +
              "/api/projects/7/memories: Invalid API key\n");
  expect_no_secret(add, { unknown_key });
  // With --force the fetch of existing memories is skipped, so the upload itself is the request
  // that is refused.
  const Outputs forced =
    zelkor({ "--verbose", "memory", "add", "Name", "text", "--force" }, home.path(), service.url());
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.err,
            "✗ Failed uploading the memory: HTTP 401 from " + service.url() +
              "/api/projects/7/memories: Invalid API key\n");
  expect_no_secret(forced, { unknown_key });
  const Outputs mcp = zelkor({ "--verbose", "mcp" }, home.path(), service.url(), mcp_add_memory_input());
  EXPECT_EQ(mcp.status, 0);
  EXPECT_NE(mcp.out.find(R"("isError":true)"), std::string::npos) << mcp.out;
  expect_no_secret(mcp, { unknown_key });
}

// A service that echoes the secrets back in its errors: zelkor shows its words, never the secret.
TEST(Secrets, EchoedByTheServiceKeepThemOut)
{
  const std::string device_code = "dc_echoed_device_code_0123456789";
  const std::string api_key = "zk_echoed_api_key_abcdefghijklmnop";
  enum class Token
  {
    key,
    error_naming_the_code,
    failure_naming_the_code,
    key_in_an_object,
  };
  // Atomic because the server's threads read it while the test thread changes it. It is declared
  // before the server, whose handlers hold a reference to it, and so outlives them.
  std::atomic<Token> token{ Token::key };
  zelkor_test::LocalServer server([&](httplib::Server& s) {
    s.Post("/api/auth/device/init", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(
        Json{ { "device_code", device_code }, { "user_code", "ABCD-EFGH" }, { "interval", 0 } }.dump(),
        "application/json");
    });
    s.Post("/api/auth/device/token", [&](const httplib::Request& req, httplib::Response& res) {
      // The request body contains the device code, so each reply built from this text hands the
      // code back.
      const std::string echoed = "no grant for " + req.body;
      switch (token.load()) {
        case Token::key:
          res.set_content(Json{ { "api_key", api_key } }.dump(), "application/json");
          break;
        case Token::error_naming_the_code:
          res.status = 400;
          res.set_content(Json{ { "error", "invalid_grant: " + device_code }, { "detail", echoed } }.dump(),
                          "application/json");
          break;
        case Token::failure_naming_the_code:
          res.status = 500;
          res.set_content("<html>" + echoed + "</html>", "text/html");
          break;
        case Token::key_in_an_object:
          res.set_content(Json{ { "api_key", { { "value", api_key } } } }.dump(), "application/json");
          break;
      }
    });
    // Stored by the server beyond this setup callback, so it works from its arguments alone. It
    // returns the complete Authorization header, key included, which is why the checks below look
    // for "Bearer ***".
    const auto refuse = [&](const httplib::Request& req, httplib::Response& res) {
      res.status = 401;
      res.set_content(Json{ { "detail", "key rejected: " + req.get_header_value("Authorization") } }.dump(),
                      "application/json");
    };
    s.Get("/api/auth/verify", refuse);
    s.Get(R"(/api/projects/.*)", refuse);
    s.Post(R"(/api/projects/.*)", refuse);
  });
  const std::vector<std::string> secrets = { device_code, api_key };

  TempDir home;
  const Outputs login = zelkor({ "--verbose", "auth", "login", "--no-browser" }, home.path(), server.url());
  EXPECT_EQ(login.status, 0) << login.err;
  // Finding the service's words with the key masked shows that the message was printed, not just
  // dropped.
  EXPECT_NE(login.out.find("⚠ Saved the key, but verification failed: key rejected: Bearer ***"),
            std::string::npos)
    << login.out;
  expect_no_secret(login, secrets);

  for (const Token mode :
       { Token::error_naming_the_code, Token::failure_naming_the_code, Token::key_in_an_object }) {
    SCOPED_TRACE(mode == Token::error_naming_the_code     ? "error naming the code"
                 : mode == Token::failure_naming_the_code ? "HTML naming the code"
                                                          : "key in an object");
    token = mode;
    // A new home for each mode, since the first login left a config.yaml in the other one and the
    // check that no file was written would fail there.
    TempDir fresh;
    const Outputs failed =
      zelkor({ "--verbose", "auth", "login", "--no-browser" }, fresh.path(), server.url());
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("✗"), std::string::npos) << failed.err;
    expect_no_secret(failed, secrets);
    EXPECT_FALSE(std::filesystem::exists(fresh.path() / "config.yaml"));
    if (mode == Token::key_in_an_object) {
      // The reply is still shown whole, but for the key's value.
      EXPECT_EQ(failed.err, "\n✗ Unexpected response from server: {\"api_key\":\"***\"}\n");
    }
  }

  zelkor_test::write_text(home.path() / "config.yaml", "api_key: " + api_key + "\nproject_id: 7\n");
  // The plain add is refused at its GET, the forced one at its POST, so both error messages are
  // covered.
  for (const auto& args :
       { std::vector<std::string>{ "--verbose", "memory", "add", "Name", "text" },
         std::vector<std::string>{ "--verbose", "memory", "add", "Name", "text", "--force" } }) {
    const Outputs add = zelkor(args, home.path(), server.url());
    EXPECT_EQ(add.status, 1);
    EXPECT_NE(add.err.find("key rejected: Bearer ***"), std::string::npos) << add.err;
    expect_no_secret(add, secrets);
  }
  const Outputs mcp = zelkor({ "--verbose", "mcp" }, home.path(), server.url(), mcp_add_memory_input());
  EXPECT_EQ(mcp.status, 0);
  EXPECT_NE(mcp.out.find("key rejected: Bearer ***"), std::string::npos) << mcp.out;
  expect_no_secret(mcp, secrets);

  const Outputs setup = zelkor({ "--verbose", "setup", "8" }, home.path(), server.url());
  EXPECT_EQ(setup.status, 1);
  EXPECT_NE(setup.err.find("key rejected: Bearer ***"), std::string::npos) << setup.err;
  expect_no_secret(setup, secrets);
  for (const std::vector<std::string>& args :
       { std::vector<std::string>{ "--verbose", "status" },
         std::vector<std::string>{ "--verbose", "status", "--json" } }) {
    SCOPED_TRACE(args.back());
    const Outputs status = zelkor(args, home.path(), server.url(), "", { { "ZELKOR_API_KEY", api_key } });
    EXPECT_EQ(status.status, 1);
    // status reports the refusal on standard output, whereas memory add and setup use standard
    // error.
    EXPECT_NE(status.out.find("key rejected: Bearer ***"), std::string::npos) << status.out;
    expect_no_secret(status, secrets);
  }
}
