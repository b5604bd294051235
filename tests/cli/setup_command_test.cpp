// `zelkor setup` against the dev service: the real executable, its settings in a temporary home.

#include "host/json.hpp"
#include "support/dev_service.hpp"
#include "support/pty_process.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_test::read_text;
using zelkor_test::TempHome;

namespace {

// Runs the built `zelkor setup` as a child process and checks three things after it: the output,
// the bytes of the settings file and the requests the dev service received. A test writes
// `config.yaml` in the temporary home, starts the command and then reads the file back. The
// service keeps its requests for the whole test, so fetches() adds up over several runs, and a
// check on it has to come after the runs it counts.
class Setup : public ::testing::Test
{
protected:
  // Puts `setup` in front, so a test passes only what follows it, and appends `extra` after the
  // variables for the home and the service address.
  zelkor_precommit::foundation::ProcessResult run(std::vector<std::string> args,
                                                  zelkor_test::Environment extra = {})
  {
    args.insert(args.begin(), "setup");
    auto environment = home.environment(service.url());
    environment.insert(environment.end(), extra.begin(), extra.end());
    return zelkor_test::run_zelkor(args, { .environment = environment });
  }

  std::string file() const { return (home.path() / "config.yaml").string(); }

  // The project memory fetches the service saw, with the key each one carried.
  std::vector<std::pair<std::string, std::string>> fetches() const
  {
    // The empty default keeps a request without an Authorization header in the list, as an empty
    // key, so that it still counts.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& request : service.requests()) {
      seen.emplace_back(request["target"], request["headers"].value("Authorization", ""));
    }
    return seen;
  }

  // One accepted key and two projects: `zk_revoked` gets a 401 and project 7 a 404, which the
  // refusal cases rely on.
  zelkor_test::DevService service{ { "--accept-key", "zk_good", "--project", "42", "--project", "team-x" } };
  TempHome home;
};

} // namespace

TEST_F(Setup, ChecksTheProjectThenSavesItInTheUsersFile)
{
  // The comment and the `team` key have nothing to do with setup; they are there to show that
  // saving leaves them alone.
  home.write_settings("# mine\napi_key: zk_good # from login\nteam: blue\n");
  const auto first = run({ "42" });
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out,
            "  ✓ Project 42 answers (0 memories).\n  ✓ project_id saved to " + file() +
              "\n\n  Run `zelkor status` to check the rest.\n");
  // Comparing the whole file also catches a lost comment, a moved key or a quoted number.
  EXPECT_EQ(read_text(file()), "# mine\napi_key: zk_good # from login\nteam: blue\nproject_id: 42\n");

  // Another project replaces the id where it stands, as text when it is no number.
  ASSERT_EQ(run({ "team-x" }).exit_status, 0);
  // A second `project_id` line would fail here, since the new id must take the place of 42.
  EXPECT_EQ(read_text(file()), "# mine\napi_key: zk_good # from login\nteam: blue\nproject_id: team-x\n");
  // One fetch per run, in the order of the runs, each with the key from the file.
  const std::vector<std::pair<std::string, std::string>> expected = {
    { "/api/projects/42/memories", "Bearer zk_good" }, { "/api/projects/team-x/memories", "Bearer zk_good" }
  };
  EXPECT_EQ(fetches(), expected);
}

TEST_F(Setup, RefusalsSaveNothing)
{
  const std::string url = service.url();
  // A row gives the file before the run, the arguments after `setup` and the complete error text.
  // Exit status 1 and empty standard output are common to the rows, so the loop checks them.
  const struct
  {
    const char* label;
    std::string settings;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
    { "no key", "team: blue\n", { "42" }, "✗ Not logged in. Run `zelkor auth login` first.\n" },
    { "unknown project",
      "api_key: zk_good\n",
      { "7" },
      "✗ Project 7 does not answer: Failed fetching memories: HTTP 404 from " + url +
        "/api/projects/7/memories: Project not found\n  Check the project id. Nothing was saved.\n" },
    { "refused key",
      "api_key: zk_revoked\n",
      { "42" },
      "✗ Project 42 does not answer: Failed fetching memories: HTTP 401 from " + url +
        "/api/projects/42/memories: Invalid API key\n  The service refused the key for this project: check "
        "that your account can open it, or run `zelkor auth login`. Nothing was saved.\n" },
    { "no project, no terminal to ask on",
      "api_key: zk_good\n",
      {},
      "✗ No project given. Run `zelkor setup PROJECT`.\n" },
    { "a project id that climbs", "api_key: zk_good\n", { ".." }, "✗ Invalid project id '..'.\n" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Written anew for each row, so the comparison with `c.settings` below tells whether this run
    // alone changed the file.
    home.write_settings(c.settings);
    const auto result = run(c.args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_text(file()), c.settings);
  }
  // Only the two cases with a key and a project asked the service.
  EXPECT_EQ(fetches().size(), 2u);
}

TEST_F(Setup, KeyFromTheEnvironmentIsUsedAndNeverSaved)
{
  // The service refuses this key, so success shows that the one from the environment was sent
  // instead.
  home.write_settings("api_key: zk_stale\n");
  const auto result = run({ "42" }, { { "ZELKOR_API_KEY", "zk_good" } });
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_text(file()), "api_key: zk_stale\nproject_id: 42\n");
  // at() throws when no request was made, which fails the test instead of reading past the end.
  EXPECT_EQ(fetches().at(0).second, "Bearer zk_good");
  EXPECT_EQ(result.out.find("zk_good"), std::string::npos);
}

TEST_F(Setup, AsksForTheProjectOnATerminal)
{
  // The saved id is what the prompt offers in brackets.
  home.write_settings("api_key: zk_good\nproject_id: 42\n");
  auto environment = home.environment(service.url());
  // A pseudo-terminal is needed here: without a terminal, setup refuses with "No project given"
  // and never asks.
  zelkor_test::PtyProcess setup({ zelkor_test::zelkor_executable().string(), "setup" }, environment);
  ASSERT_TRUE(setup.read_until("Project id [42]: ")) << setup.output();
  // The carriage return is what the Enter key sends.
  setup.write("team-x\r");
  EXPECT_EQ(setup.wait(), 0) << setup.output();
  // A search, not an equality, because the terminal's output holds the prompt too.
  EXPECT_NE(setup.output().find("  ✓ Project team-x answers (0 memories).\n"), std::string::npos)
    << setup.output();
  EXPECT_EQ(read_text(file()), "api_key: zk_good\nproject_id: team-x\n");
}
