// Where a memory write goes, from the user's settings file and the environment: the key, the
// project and the service's address, and each way a target cannot be made.

#include "cli/memory_target.hpp"
#include "support/environment.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;

namespace {

// A settings folder holding `config`, with no key or address from the environment.
struct SettingsHome
{
  explicit SettingsHome(const std::string& config)
  {
    zelkor_test::write_text(dir.path() / "config.yaml", config);
  }

  zelkor_test::TempDir dir;
  zelkor_test::ScopedEnvironment env{ { { config::HOME_ENV, dir.path().string() },
                                        { "ZELKOR_API_KEY", std::nullopt },
                                        { "ZELKOR_API_URL", std::nullopt } } };
};

} // namespace

TEST(MemoryTarget, ProjectIdsARequestCanCarry)
{
  for (const Json& id : { Json(7), Json(-1), Json("web"), Json("a/b"), Json("..."), Json(".x") }) {
    EXPECT_NO_THROW(cli::check_project_id(id, "hint")) << id.dump();
  }
  const std::vector<std::pair<Json, std::string>> refused = {
    { Json(), "No project selected. Pass --project." },
    { Json(""), "No project selected. Pass --project." },
    { Json("."), "Invalid project id '.'." },
    { Json(".."), "Invalid project id '..'." },
    { Json(1.5), "Invalid project_id in the settings file: it must be an integer or a text." },
    { Json(true), "Invalid project_id in the settings file: it must be an integer or a text." },
    { Json::array({ 1 }), "Invalid project_id in the settings file: it must be an integer or a text." },
  };
  for (const auto& [id, message] : refused) {
    EXPECT_THROW_MSG(cli::check_project_id(id, "Pass --project."), std::runtime_error, message);
  }
}

TEST(MemoryTarget, FromTheSettingsFileAndTheEnvironment)
{
  SettingsHome home("api_url: http://127.0.0.1:9/api//\napi_key: stored-key\nproject_id: 42\n");
  cli::MemoryTarget target = cli::resolve_memory_target(std::nullopt, "hint");
  EXPECT_EQ(target.api_url, "http://127.0.0.1:9/api");
  EXPECT_EQ(target.api_key, "stored-key");
  EXPECT_EQ(target.project_id, Json(42));

  // --project wins over the file, as a text, and the environment's key over the stored one.
  zelkor_test::ScopedEnv key("ZELKOR_API_KEY", "run-key");
  target = cli::resolve_memory_target("42x", "hint");
  EXPECT_EQ(target.api_key, "run-key");
  EXPECT_EQ(target.project_id, Json("42x"));
  EXPECT_THROW_MSG(cli::resolve_memory_target("", "hint"),
                   std::runtime_error,
                   "--project needs a project id, not an empty text.");
  EXPECT_THROW_MSG(cli::resolve_memory_target("..", "hint"), std::runtime_error, "Invalid project id '..'.");
}

TEST(MemoryTarget, WithoutALoginOrAProject)
{
  {
    SettingsHome home("project_id: 1\n");
    EXPECT_THROW_MSG(cli::resolve_memory_target(std::nullopt, "hint"),
                     std::runtime_error,
                     "Not logged in. Run `zelkor auth login` first.");
    // An empty key is no key, from the environment too.
    zelkor_test::ScopedEnv key("ZELKOR_API_KEY", "");
    EXPECT_THROW_MSG(cli::required_api_key(config::Settings::load()),
                     std::runtime_error,
                     "Not logged in. Run `zelkor auth login` first.");
  }
  {
    SettingsHome home("api_key: k\n");
    EXPECT_THROW_MSG(cli::resolve_memory_target(std::nullopt, "Run `zelkor setup`."),
                     std::runtime_error,
                     "No project selected. Run `zelkor setup`.");
    EXPECT_EQ(cli::service_url(config::Settings::load()), config::DEFAULT_API_URL);
  }
  {
    SettingsHome home("api_key: [unclosed\n");
    EXPECT_THROW(cli::resolve_memory_target(std::nullopt, "hint"), config::SettingsError);
  }
}
