// SIGINT and SIGTERM at random moments of `zelkor auth login`: the conventional status, and the
// settings file either untouched or fully updated.

#include "faults/fault_support.hpp"
#include "support/dev_service.hpp"
#include "support/pty_process.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <yaml-cpp/yaml.h>

using zelkor_test::Clock;
using zelkor_test::k_zelkor;
using zelkor_test::TempDir;

namespace {

// Keys the tool does not know, which a save must carry over.
const std::string k_unknown = "api_url: http://127.0.0.1:1\n"
                              "project_id: 42\n"
                              "editor:\n  theme: dark\n  sizes: [1, 2]\n";

enum class Outcome
{
  unchanged,
  updated,
};

// The settings file is the one written before the run, or that one with a new dev-service key.
Outcome check_settings(const std::filesystem::path& file,
                       const std::string& before,
                       const std::string& old_key)
{
  const std::string text = zelkor_test::read_text(file);
  if (text == before) {
    return Outcome::unchanged;
  }
  const YAML::Node now = YAML::Load(text);
  const YAML::Node was = YAML::Load(before);
  const std::string key = now["api_key"].as<std::string>();
  EXPECT_NE(key, old_key);
  EXPECT_TRUE(std::regex_match(key, std::regex("zk_dev_[a-z0-9]{32}"))) << key;
  for (const char* name : { "api_url", "project_id" }) {
    EXPECT_EQ(now[name].as<std::string>(), was[name].as<std::string>()) << name;
  }
  EXPECT_EQ(YAML::Dump(now["editor"]), YAML::Dump(was["editor"]));
  return Outcome::updated;
}

} // namespace

TEST(LoginSignals, SignalsAtRandomMoments)
{
  // Each login polls about forty times, a few milliseconds apart, before it gets its key.
  zelkor_test::DevService service({ "--interval", "0", "--approve-after", "40", "--token-delay", "0.004" });
  TempDir work;
  std::mt19937 random(std::random_device{}());
  const auto deadline = Clock::now() + std::chrono::seconds(7);
  std::map<std::string, int> seen; // "signal/outcome" -> rounds
  int round = 0;
  for (; round < 40 && Clock::now() < deadline; ++round) {
    const int signal = round % 2 == 0 ? SIGINT : SIGTERM;
    SCOPED_TRACE("round " + std::to_string(round) + (signal == SIGINT ? " SIGINT" : " SIGTERM"));
    const auto home = work.path() / ("home" + std::to_string(round));
    std::filesystem::create_directories(home);
    zelkor_test::write_text(home / "config.yaml", k_unknown);
    zelkor_test::Child child({ .argv = { k_zelkor, "auth", "login", "--no-browser" },
                               .environment = { { "ZELKOR_HOME", home.string() },
                                                { "ZELKOR_API_URL", service.url() },
                                                { "NO_COLOR", "1" } },
                               .output_dir = home });
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(0, 260'000)(random)));
    // A child that has already ended stays unreaped until wait(), so the signal cannot reach
    // another process.
    child.signal(signal);
    const auto status = child.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.finished) << "the login did not end after the signal";
    const Outcome outcome = check_settings(home / "config.yaml", k_unknown, "");
    const int expected = signal == SIGINT ? 130 : 143;
    if (status.shell_status() == 0) {
      // The login was over before the signal came.
      EXPECT_EQ(outcome, Outcome::updated);
      EXPECT_NE(child.out().find("✓ Authentication verified."), std::string::npos) << child.out();
    } else {
      EXPECT_EQ(status.shell_status(), expected) << child.out() << child.err();
    }
    // Ctrl+C while polling is the cancelled outcome; at any other moment zelkor still ends with
    // 130 (dying of the signal only before main has run), with the settings as they were or,
    // once saved, fully updated.
    if (child.out().find("\nCancelled.\n") != std::string::npos) {
      EXPECT_EQ(outcome, Outcome::unchanged);
      EXPECT_TRUE(status.exited && status.exit_code == 130);
    }

    EXPECT_EQ(child.err().find("✗"), std::string::npos) << child.err();
    seen[std::string(signal == SIGINT ? "INT/" : "TERM/") +
         (outcome == Outcome::updated ? "updated" : "unchanged")]++;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find("config.yaml.tmp"), std::string::npos) << "temporary file left: " << name;
    }
  }
  std::string summary;
  for (const auto& [what, count] : seen) {
    summary += what + "=" + std::to_string(count) + " ";
  }
  RecordProperty("rounds", summary);
  EXPECT_GE(round, 10);
}

// Ctrl+C typed on the terminal: at the re-authentication question, and while waiting for the
// approval. The stored key stays.
TEST(LoginSignals, CtrlCOnTheTerminal)
{
  zelkor_test::DevService service({ "--interval", "0", "--token-delay", "0.01" });
  TempDir home;
  const std::string before = "api_key: old-key\n" + k_unknown;
  const std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
    { "ZELKOR_HOME", home.path().string() }, { "ZELKOR_API_URL", service.url() }, { "NO_COLOR", "1" }
  };
  {
    SCOPED_TRACE("at the question");
    zelkor_test::write_text(home.path() / "config.yaml", before);
    zelkor_test::PtyProcess login({ k_zelkor, "auth", "login", "--no-browser" }, environment);
    ASSERT_TRUE(login.read_until("[y/N]: ")) << login.output();
    login.write("\x03");
    EXPECT_EQ(login.wait(), 130) << login.output();
    EXPECT_EQ(zelkor_test::read_text(home.path() / "config.yaml"), before);
  }
  {
    SCOPED_TRACE("while waiting for approval");
    zelkor_test::PtyProcess login({ k_zelkor, "auth", "login", "--no-browser" }, environment);
    ASSERT_TRUE(login.read_until("[y/N]: ")) << login.output();
    login.write("y\n");
    ASSERT_TRUE(login.read_until("Waiting for approval...")) << login.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    login.write("\x03");
    EXPECT_EQ(login.wait(), 130) << login.output();
    EXPECT_NE(login.output().find("\nCancelled.\n"), std::string::npos) << login.output();
    EXPECT_EQ(zelkor_test::read_text(home.path() / "config.yaml"), before);
  }
}
