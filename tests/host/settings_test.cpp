#include "host/config/settings.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using zelkor_precommit::Json;
using zelkor_precommit::config::get_config_file;
using zelkor_precommit::config::Settings;
using zelkor_precommit::config::SettingsError;
using zelkor_test::read_text;
using zelkor_test::write_text;

namespace {

class SettingsTest : public ::testing::Test
{
protected:
  std::filesystem::path file() const { return m_home / "config.yaml"; }

  void write_settings(const std::string& text)
  {
    std::filesystem::create_directories(m_home);
    write_text(file(), text);
  }

  std::string load_error()
  {
    try {
      Settings::load();
    } catch (const SettingsError& e) {
      return e.what();
    }
    return "";
  }

  zelkor_test::TempDir m_dir;
  std::filesystem::path m_home = m_dir.path() / "home" / "zelkor";
  const zelkor_test::ScopedEnvironment m_environment{ { { "ZELKOR_HOME", m_home.string() },
                                                        { "ZELKOR_API_URL", std::nullopt } } };
};

mode_t mode_of(const std::filesystem::path& path)
{
  struct stat st
  {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

} // namespace

TEST_F(SettingsTest, FileLocation)
{
  EXPECT_EQ(get_config_file(), file());
  ::unsetenv("ZELKOR_HOME");
  EXPECT_EQ(get_config_file(), std::filesystem::path(std::getenv("HOME")) / ".zelkor" / "config.yaml");
}

TEST_F(SettingsTest, MissingFileGivesTheDefaults)
{
  const Settings settings = Settings::load();
  EXPECT_EQ(settings.api_url(), "https://api.zelkor.dev");
  EXPECT_FALSE(settings.api_key().has_value());
  EXPECT_TRUE(settings.project_id().is_null());
}

TEST_F(SettingsTest, SaveReplacesTheKeyKeepsUnknownKeysAndProtectsTheFile)
{
  write_settings(
    "api_url: http://127.0.0.1:9\napi_key: old\nproject_id: 42\nteam: blue\nlimits:\n  max: 3\n");
  ::setenv("ZELKOR_API_URL", "http://127.0.0.1:1234", 1);
  const Settings loaded = Settings::load();
  EXPECT_EQ(loaded.api_url(), "http://127.0.0.1:1234");
  EXPECT_EQ(loaded.api_key(), "old");
  EXPECT_EQ(loaded.project_id(), Json(42));

  const Settings updated = loaded.model_copy({ .api_key = "zk_new" });
  EXPECT_EQ(loaded.api_key(), "old");
  updated.save();

  ::unsetenv("ZELKOR_API_URL");
  const Settings reread = Settings::load();
  EXPECT_EQ(reread.api_key(), "zk_new");
  // The run's override never reaches the file.
  EXPECT_EQ(reread.api_url(), "http://127.0.0.1:9");
  EXPECT_EQ(reread.project_id(), Json(42));
  const std::string text = read_text(file());
  EXPECT_NE(text.find("team: blue"), std::string::npos) << text;
  EXPECT_NE(text.find("max: 3"), std::string::npos) << text;
  EXPECT_EQ(mode_of(file()), 0600u);
  // Nothing but the settings file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_home), std::filesystem::directory_iterator()),
            1);
}

TEST_F(SettingsTest, FirstSaveCreatesPrivateFolders)
{
  ::umask(022);
  Settings::load().model_copy({ .api_key = "zk_first" }).save();
  EXPECT_EQ(mode_of(m_home), 0700u);
  EXPECT_EQ(mode_of(m_home.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(Settings::load().api_key(), "zk_first");
}

TEST_F(SettingsTest, ProjectIdIsAnIntegerOrText)
{
  write_settings("project_id: \"42\"\n");
  EXPECT_EQ(Settings::load().project_id(), Json("42"));
  write_settings("project_id: my-project\n");
  EXPECT_EQ(Settings::load().project_id(), Json("my-project"));
  write_settings("project_id: -7\napi_key: ~\n");
  EXPECT_EQ(Settings::load().project_id(), Json(-7));
  EXPECT_FALSE(Settings::load().api_key().has_value());
}

TEST_F(SettingsTest, SaveKeepsQuotedTextQuoted)
{
  // Found by fuzzing: the YAML writer dropped the quotes, and "0042" came back as the number 42.
  write_settings(
    "project_id: \"0042\"\nflag: 'yes'\ncount: \"7\"\nplain: 7\nshared: &s {a: '1'}\nagain: *s\n");
  Settings::load().model_copy({ .api_key = "zk_new" }).save();
  const Settings reread = Settings::load();
  EXPECT_EQ(reread.project_id(), Json("0042"));
  EXPECT_EQ(reread.api_key(), "zk_new");
  const std::string text = read_text(file());
  EXPECT_NE(text.find("flag: \"yes\""), std::string::npos) << text;
  EXPECT_NE(text.find("count: \"7\""), std::string::npos) << text;
  EXPECT_NE(text.find("plain: 7"), std::string::npos) << text;
  EXPECT_NE(text.find("again: *"), std::string::npos) << text;
}

TEST_F(SettingsTest, SaveQuotesTextsThatWouldNotReadBackPlain)
{
  // Found by fuzzing: a key written plain at the start of a line ended the document, so the
  // members after it were lost; a lone CR written plain read back as a line break.
  write_settings("? --- a\n: 1\n...b: 2\nc: x\ry\nproject_id: 7\n");
  Settings::load().model_copy({ .api_key = "zk_new" }).save();
  const Settings reread = Settings::load();
  EXPECT_EQ(reread.project_id(), Json(7));
  EXPECT_EQ(reread.api_key(), "zk_new");
  const std::string text = read_text(file());
  EXPECT_NE(text.find("\"--- a\": 1"), std::string::npos) << text;
  EXPECT_NE(text.find("\"...b\": 2"), std::string::npos) << text;
  EXPECT_NE(text.find("c: \"x\\ry\""), std::string::npos) << text;
}

TEST_F(SettingsTest, SaveReplacesTheKeyButNotItsAliases)
{
  // Found by fuzzing: the new key was assigned to the node that an alias shares, so "copy" took
  // the new API key too.
  write_settings("api_key: &a zk_old\ncopy: *a\nproject_id: 3\n");
  Settings::load().model_copy({ .api_key = "zk_new" }).save();
  EXPECT_EQ(Settings::load().api_key(), "zk_new");
  const std::string text = read_text(file());
  EXPECT_NE(text.find("copy: zk_old"), std::string::npos) << text;
  EXPECT_EQ(text.find("zk_new"), text.rfind("zk_new")) << text;
  EXPECT_LT(text.find("api_key:"), text.find("copy:")) << text;
}

TEST_F(SettingsTest, SaveRefusesWhatCannotBeWrittenBackUnchanged)
{
  // Found by fuzzing: yaml-cpp writes a flow sequence used as a key so that the file no longer
  // parses. The save fails and leaves the file as it was.
  const std::string text = "team: blue\n[]: [-u, NONE]\n";
  write_settings(text);
  try {
    Settings::load().model_copy({ .api_key = "zk_new" }).save();
    ADD_FAILURE() << "the save succeeded";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(
      e.what(),
      ("Cannot write settings file " + file().string() + ": its YAML cannot be written back unchanged")
        .c_str());
  }
  EXPECT_EQ(read_text(file()), text);
}

TEST_F(SettingsTest, UnreadableSettingsAreAnErrorNamingTheFileAndStayUntouched)
{
  const struct
  {
    std::string text;
    std::string message;
  } cases[] = {
    { "api_url: [unclosed\n",
      "Cannot parse settings file " + file().string() +
        ": yaml-cpp: error at line 2, column 1: end of sequence flow not found" },
    { "- just\n- a list\n",
      "Cannot parse settings file " + file().string() + ": expected a mapping of keys to values" },
    { "api_key:\n  nested: 1\n",
      "Cannot parse settings file " + file().string() + ": 'api_key' must be text" },
    // Found by fuzzing: a save wrote U+FFFD in place of the byte, changing the project id.
    { "project_id: \"004\xd2\"\n", "Cannot parse settings file " + file().string() + ": not valid UTF-8" },
    // Found by fuzzing: a save replaced or removed only the first of the two.
    { "api_key: null\napi_key: zk_other\n",
      "Cannot parse settings file " + file().string() + ": 'api_key' is given more than once" },
    { std::string("api_key: zk\0_live\n", 18),
      "Cannot parse settings file " + file().string() + ": holds a NUL byte" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_settings(c.text);
    EXPECT_EQ(load_error(), c.message);
    EXPECT_EQ(read_text(file()), c.text);
  }
}

TEST_F(SettingsTest, SettingsPathThatIsAFolderIsAnError)
{
  std::filesystem::create_directories(file());
  EXPECT_EQ(load_error(), "Cannot read settings file " + file().string() + ": Is a directory");
}

TEST_F(SettingsTest, AtomicFileLeavesTheTargetAloneUntilCommitted)
{
  write_settings("before\n");
  {
    zelkor_precommit::util::AtomicFile atomic(file(), 0600);
    atomic.write("after\n");
  }
  EXPECT_EQ(read_text(file()), "before\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_home), std::filesystem::directory_iterator()),
            1);
  zelkor_precommit::util::AtomicFile atomic(file(), 0600);
  atomic.write("after\n");
  atomic.commit();
  EXPECT_EQ(read_text(file()), "after\n");
}
