// The `auth` group as a command tree holds it, in-process: its two commands, the line each takes,
// and an action wired to each.

#include "commands/device_login/auth_group.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

// Builds the `auth` group under a bare root command and parses lines against it within the test
// process. AuthTree keeps the root and a pointer to the group added to it, so the pointer is good
// only while the tree lives. Parsing a valid line also runs the wired action, which the logout
// test relies on.
struct AuthTree
{
  AuthTree() { group = &zelkor_precommit::commands::device_login::add_auth_group(root); }

  // `false` says the line has no program name in front; otherwise `auth` would be taken for it.
  void parse(const std::string& line) { root.parse(line, false); }

  CLI::App root{ "zelkor", "zelkor" };
  CLI::App* group = nullptr;
};

} // namespace

TEST(AuthGroup, TwoCommandsAndTheLinesTheyTake)
{
  AuthTree tree;
  EXPECT_EQ(tree.group->get_name(), "auth");
  std::vector<std::string> names;
  // The filter that accepts everything lists the commands as defined; without a filter CLI11
  // returns only those used in the last parse.
  for (const CLI::App* sub : tree.group->get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
    EXPECT_FALSE(sub->get_description().empty()) << sub->get_name();
  }
  EXPECT_EQ(names, (std::vector<std::string>{ "login", "logout" }));
  EXPECT_NE(tree.group->get_subcommand("login")->get_option_no_throw("--no-browser"), nullptr);

  // Nothing runs for a line the group refuses.
  for (const char* line : { "auth",
                            "auth login logout",
                            "auth login --browser",
                            "auth logout --no-browser",
                            "auth logout now" }) {
    SCOPED_TRACE(line);
    // A fresh tree for each line, so nothing left by one parse can affect the next.
    AuthTree refusing;
    EXPECT_THROW(refusing.parse(line), CLI::ParseError);
  }
}

TEST(AuthGroup, LogoutRunsTheLogoutAction)
{
  zelkor_test::TempDir home;
  zelkor_test::ScopedEnvironment env(
    { { "ZELKOR_HOME", home.path().string() }, { "ZELKOR_API_KEY", std::nullopt }, { "NO_COLOR", "1" } });
  zelkor_test::write_text(home.path() / "config.yaml", "api_key: zk_old\nteam: blue\n");
  AuthTree tree;
  // Capturing has to start before parse(), because the action prints while the line is being
  // parsed.
  testing::internal::CaptureStdout();
  tree.parse("auth logout");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Removed the API key"), std::string::npos) << out;
  // Only the key's line goes; other settings survive a logout.
  EXPECT_EQ(zelkor_test::read_text(home.path() / "config.yaml"), "team: blue\n");
}
