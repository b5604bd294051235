/*
 * Runs the settings through their whole round: YAML text is written to a temporary home, loaded,
 * changed in a copy and saved, and the file is then compared with the expected text. The fixture
 * points ZELKOR_HOME at that home, so loads and saves meet in one file. Changes go through
 * model_copy() or without_api_key(), and save() applies just that change to what the file holds at
 * that moment. Values from the environment take effect in a loaded object but must stay out of the
 * file. Failure cases check the exact message and, where a file was there, that it is unchanged.
 */
#include "host/config/settings.hpp"
#include "support/environment.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using zelkor_precommit::Json;
using zelkor_precommit::config::get_config_file;
using zelkor_precommit::config::MAX_SETTINGS_BYTES;
using zelkor_precommit::config::Settings;
using zelkor_precommit::config::SettingsError;
using zelkor_test::read_text;
using zelkor_test::write_text;

namespace {

class SettingsTest : public ::testing::Test
{
protected:
  // Must match what get_config_file() returns while ZELKOR_HOME is set; FileLocation checks that.
  std::filesystem::path file() const { return m_home / "config.yaml"; }

  // Creates the folder on demand, because the fixture does not. Tests about a first save or an
  // absent file rely on nothing being there until this is called.
  void write_settings(const std::string& text)
  {
    std::filesystem::create_directories(m_home);
    write_text(file(), text);
  }

  // Returns an empty string when the load succeeds, so a table can use "" for "must be read".
  // Exceptions of other types pass through and fail the test.
  std::string load_error()
  {
    try {
      Settings::load();
    } catch (const SettingsError& e) {
      return e.what();
    }
    return "";
  }

  // These three members depend on their order: the home path is built from the temporary folder,
  // and the environment from the home path. They are destroyed in reverse, so the folder goes
  // last.
  zelkor_test::TempDir m_dir;
  std::filesystem::path m_home = m_dir.path() / "home" / "zelkor";
  // ZELKOR_API_URL is cleared because a value from the developer's shell would win over the one in
  // the file.
  const zelkor_test::ScopedEnvironment m_environment{ { { "ZELKOR_HOME", m_home.string() },
                                                        { "ZELKOR_API_URL", std::nullopt } } };
};

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0600 rejects those too. A link is followed to its target. If stat fails, the zeroed struct gives
// 0, which matches no mode expected here.
mode_t mode_of(const std::filesystem::path& path)
{
  struct stat st
  {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Lists names at one level, hidden ones included, so a temporary file left by a save would show
// up. The set makes the order of the listing irrelevant.
std::set<std::string> entries(const std::filesystem::path& dir)
{
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

} // namespace

TEST_F(SettingsTest, FileLocation)
{
  EXPECT_EQ(get_config_file(), file());
  ::unsetenv("ZELKOR_HOME");
  // Needs HOME to be set, since a path cannot be built from a null pointer.
  EXPECT_EQ(get_config_file(), std::filesystem::path(std::getenv("HOME")) / ".zelkor" / "config.yaml");
}

TEST_F(SettingsTest, MissingFileGivesTheDefaults)
{
  const Settings settings = Settings::load();
  EXPECT_EQ(settings.api_url(), "https://api.zelkor.dev");
  EXPECT_FALSE(settings.api_key().has_value());
  // An absent project id is a JSON null, while an absent key is an empty optional.
  EXPECT_TRUE(settings.project_id().is_null());
}

TEST_F(SettingsTest, SaveReplacesTheKeyKeepsUnknownKeysAndProtectsTheFile)
{
  // "team" and "limits" are keys the settings do not know; they are here to survive the save.
  write_settings(
    "api_url: http://127.0.0.1:9\napi_key: old\nproject_id: 42\nteam: blue\nlimits:\n  max: 3\n");
  ::setenv("ZELKOR_API_URL", "http://127.0.0.1:1234", 1);
  const Settings loaded = Settings::load();
  EXPECT_EQ(loaded.api_url(), "http://127.0.0.1:1234");
  EXPECT_EQ(loaded.api_key(), "old");
  EXPECT_EQ(loaded.project_id(), Json(42));

  const Settings updated = loaded.model_copy({ .api_key = "zk_new" });
  // model_copy() leaves its source as it was, so the loaded object still has the old key.
  EXPECT_EQ(loaded.api_key(), "old");
  updated.save();

  ::unsetenv("ZELKOR_API_URL");
  // The variable has to be unset before this load, or it would hide the URL that the file holds.
  const Settings reread = Settings::load();
  EXPECT_EQ(reread.api_key(), "zk_new");
  // The run's override never reaches the file.
  EXPECT_EQ(reread.api_url(), "http://127.0.0.1:9");
  EXPECT_EQ(reread.project_id(), Json(42));
  const std::string text = read_text(file());
  EXPECT_NE(text.find("team: blue"), std::string::npos) << text;
  EXPECT_NE(text.find("max: 3"), std::string::npos) << text;
  // The file existed before the save, so the private mode is not just a matter of creating it.
  EXPECT_EQ(mode_of(file()), 0600u);
  // Nothing but the settings file and the saves' lock file is left behind.
  EXPECT_EQ(entries(m_home), (std::set<std::string>{ "config.yaml", "config.yaml.lock" }));
}

TEST_F(SettingsTest, FirstSaveCreatesPrivateFolders)
{
  ::umask(022);
  // With a umask of 022, default creation modes would give 0755 folders and 0644 files, so the
  // private modes below must come from the save itself.
  Settings::load().model_copy({ .api_key = "zk_first" }).save();
  EXPECT_EQ(mode_of(m_home), 0700u);
  // The parent folder did not exist either, so both levels made by the save are checked.
  EXPECT_EQ(mode_of(m_home.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(Settings::load().api_key(), "zk_first");
}

TEST_F(SettingsTest, ProjectIdIsAnIntegerOrText)
{
  // Quotes or a !!str tag make digits text: "42" and !!str 12 load as strings, while a plain -7
  // loads as an integer. The null written as ~ counts as no key.
  write_settings("project_id: \"42\"\n");
  EXPECT_EQ(Settings::load().project_id(), Json("42"));
  write_settings("project_id: my-project\n");
  EXPECT_EQ(Settings::load().project_id(), Json("my-project"));
  write_settings("project_id: !!str 12\n");
  EXPECT_EQ(Settings::load().project_id(), Json("12"));
  write_settings("project_id: -7\napi_key: ~\n");
  EXPECT_EQ(Settings::load().project_id(), Json(-7));
  EXPECT_FALSE(Settings::load().api_key().has_value());
}

TEST_F(SettingsTest, SaveEditsOnlyTheChangedMemberInTheText)
{
  struct Case
  {
    const char* label;
    std::string before;
    // Ignored when logout is true; those cases give {} here.
    Settings::Update update;
    bool logout;
    std::string after;
  };
  const Settings::Update new_key{ .api_key = "zk_new" };
  const Settings::Update project_7{ .project_id = Json(7) };
  // The expected texts fix the layout rules. A replaced value loses its old quotes ('zk_old'
  // becomes zk_new) but keeps the comment after it. A new member goes after the last one and takes
  // over its indentation and line ending. Text is quoted only where plain text would read as
  // something else or cannot hold it: "42" needs quotes, my-project would not. When an anchored
  // value goes, its aliases are written out, so *a becomes zk_old.
  const std::vector<Case> cases = {
    { "comments, blank lines and order stay",
      "# zelkor\napi_url: https://x.test # mine\napi_key: 'zk_old' # from login\n\n# project\nproject_id: "
      "3\n",
      new_key,
      false,
      "# zelkor\napi_url: https://x.test # mine\napi_key: zk_new # from login\n\n# project\nproject_id: "
      "3\n" },
    { "a new member follows the last one, before closing comments",
      "team: blue # c\n# end\n",
      new_key,
      false,
      "team: blue # c\napi_key: zk_new\n# end\n" },
    { "no line break at the end", "team: blue", project_7, false, "team: blue\nproject_id: 7\n" },
    { "empty file", "", new_key, false, "api_key: zk_new\n" },
    { "comments only", "# hi\n", new_key, false, "# hi\napi_key: zk_new\n" },
    { "a null document", "---\n~\n", project_7, false, "---\nproject_id: 7\n" },
    { "key without value", "api_key:\nteam: x\n", new_key, false, "api_key: zk_new\nteam: x\n" },
    { "value on the next line",
      "api_key:\n  zk_old\nteam: x\n",
      new_key,
      false,
      "api_key:\n  zk_new\nteam: x\n" },
    { "indented mapping",
      "  team: x\n  api_key: old\n",
      project_7,
      false,
      "  team: x\n  api_key: old\n  project_id: 7\n" },
    { "flow mapping, replaced", "{team: x, api_key: old}\n", new_key, false, "{team: x, api_key: zk_new}\n" },
    { "flow mapping, added", "{team: x,}\n", project_7, false, "{team: x, project_id: 7}\n" },
    { "flow mapping, removed", "{api_key: old, team: x}\n", {}, true, "{team: x}\n" },
    { "CRLF lines", "team: x\r\n", project_7, false, "team: x\r\nproject_id: 7\r\n" },
    { "logout takes the line and its comment",
      "api_url: u\napi_key: zk_old # from login\nteam: x\n",
      {},
      true,
      "api_url: u\nteam: x\n" },
    { "logout of the only member", "api_key: zk\n", {}, true, "" },
    { "document markers stay", "---\napi_key: old\n...\n", new_key, false, "---\napi_key: zk_new\n...\n" },
    { "after a block scalar",
      "notes: |\n  line\n\n# c\n",
      project_7,
      false,
      "notes: |\n  line\n\nproject_id: 7\n# c\n" },
    { "text that would read as a number is quoted",
      "project_id: 3\n",
      { .project_id = Json("42") },
      false,
      "project_id: \"42\"\n" },
    { "text with blanks and escapes",
      "project_id: \"0042\"\n",
      { .project_id = Json("my \"team\"\tx") },
      false,
      "project_id: \"my \\\"team\\\"\\tx\"\n" },
    // Found by fuzzing: the new key was assigned to the node that an alias shares, so "copy" took
    // the new API key too.
    { "an alias of the old value keeps it",
      "api_key: &a zk_old\ncopy: *a\nproject_id: 3\n",
      new_key,
      false,
      "api_key: zk_new\ncopy: zk_old\nproject_id: 3\n" },
    { "an alias of a removed key keeps it",
      "api_key: &k \"zk old\"\nlist: [*k]\n",
      {},
      true,
      "list: [\"zk old\"]\n" },
  };
  // Each case saves twice: once with its change, and once after a reload with no change. The
  // reload also shows that the edited text still parses.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_settings(c.before);
    const Settings loaded = Settings::load();
    (c.logout ? loaded.without_api_key() : loaded.model_copy(c.update)).save();
    EXPECT_EQ(read_text(file()), c.after);
    // A save that changes nothing writes the text as it was.
    Settings::load().save();
    EXPECT_EQ(read_text(file()), c.after);
  }
}

TEST_F(SettingsTest, SaveRefusesWhatCannotBeWrittenBackUnchanged)
{
  // The alias stands in a flow sequence, where the old value cannot be written plain, and quoting
  // it could change what it says. The save fails and leaves the file as it was.
  const std::string text = "api_key: &a zk,old\nlist: [*a]\n";
  // In a block mapping zk,old is one plain value, but written out inside the list as [zk,old] it
  // would read as two items.
  write_settings(text);
  EXPECT_THROW_MSG(Settings::load().model_copy({ .api_key = "zk_new" }).save(),
                   SettingsError,
                   "Cannot write settings file " + file().string() +
                     ": its YAML cannot be written back unchanged");
  EXPECT_EQ(read_text(file()), text);
}

TEST_F(SettingsTest, SymlinkedFileStaysALink)
{
  // A dotfile manager's link, relative, into a folder of its own.
  const auto dotfiles = m_dir.path() / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(m_home);
  write_text(dotfiles / "zelkor.yaml", "# managed\napi_key: zk_old\n");
  // A relative link is resolved from the folder it stands in, home/zelkor, so two steps up lead to
  // the temporary folder that holds dotfiles.
  std::filesystem::create_symlink("../../dotfiles/zelkor.yaml", file());

  Settings::load().model_copy({ .api_key = "zk_new", .project_id = Json(5) }).save();
  // Stops the test if the save put a plain file in place of the link, because read_symlink would
  // throw on it.
  ASSERT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(std::filesystem::read_symlink(file()), "../../dotfiles/zelkor.yaml");
  EXPECT_EQ(read_text(dotfiles / "zelkor.yaml"), "# managed\napi_key: zk_new\nproject_id: 5\n");
  EXPECT_EQ(mode_of(dotfiles / "zelkor.yaml"), 0600u);
  // The lock file belongs beside the link, not beside its target, so the dotfiles folder gains
  // nothing.
  EXPECT_EQ(entries(dotfiles), std::set<std::string>{ "zelkor.yaml" });
  EXPECT_EQ(entries(m_home), (std::set<std::string>{ "config.yaml", "config.yaml.lock" }));
}

TEST_F(SettingsTest, EnvironmentOverridesAreNeverSaved)
{
  using zelkor_precommit::config::ValueSource;
  write_settings("api_key: zk_stored\n");
  {
    const zelkor_test::ScopedEnvironment run{ { { "ZELKOR_API_KEY", "zk_from_ci" },
                                                { "ZELKOR_API_URL", "http://127.0.0.1:1" } } };
    const Settings settings = Settings::load();
    // The variable wins for the run, while stored_api_key() still tells what the file holds.
    EXPECT_EQ(settings.api_key(), "zk_from_ci");
    EXPECT_EQ(settings.stored_api_key(), "zk_stored");
    EXPECT_EQ(settings.api_key_source(), ValueSource::environment);
    EXPECT_EQ(settings.api_url_source(), ValueSource::environment);
    // The copy has zk_from_ci in effect, but its only change is the project id, so the file keeps
    // zk_stored.
    settings.model_copy({ .project_id = Json("p") }).save();
    EXPECT_EQ(read_text(file()), "api_key: zk_stored\nproject_id: p\n");
    Settings::load().without_api_key().save();
    EXPECT_EQ(read_text(file()), "project_id: p\n");
    // Removing the stored key does not touch the environment, so a key is still in effect after
    // the logout.
    EXPECT_EQ(Settings::load().api_key(), "zk_from_ci");
  }
  // An empty variable counts as unset.
  const zelkor_test::ScopedEnvironment empty{ { { "ZELKOR_API_KEY", "" } } };
  // By now the file holds only project_id and the inner scope's variables are gone, so no source
  // is left for the key and the URL comes from the default.
  const Settings plain = Settings::load();
  EXPECT_EQ(plain.api_key(), std::nullopt);
  EXPECT_EQ(plain.api_key_source(), ValueSource::none);
  EXPECT_EQ(plain.api_url_source(), ValueSource::default_value);
  EXPECT_EQ(Settings::defaults().api_url(), "https://api.zelkor.dev");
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
        ": line 2, column 1: did not find expected ',' or ']' while parsing a flow sequence" },
    // yaml-cpp alone read this one as a key running to the end of the file...
    { "api_key: \"zk_live\nproject_id: 4\n",
      "Cannot parse settings file " + file().string() +
        ": line 3, column 1: found unexpected end of stream while scanning a quoted scalar" },
    // ... and this one as "xy".
    { "c: x\ry\n",
      "Cannot parse settings file " + file().string() +
        ": line 3, column 1: could not find expected ':' while scanning a simple key" },
    { "api_key: a\n---\napi_key: b\n",
      "Cannot parse settings file " + file().string() + ": holds more than one YAML document" },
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
    // A failed load must leave the user's text for them to repair.
    EXPECT_EQ(read_text(file()), c.text);
  }
}

TEST_F(SettingsTest, SettingsPathThatIsAFolderIsAnError)
{
  std::filesystem::create_directories(file());
  EXPECT_EQ(load_error(), "Cannot read settings file " + file().string() + ": Is a directory");
}

TEST_F(SettingsTest, ReadingIsBoundedAndNeverWaitsOnAFifo)
{
  // 64 sequences inside the root mapping make 65 levels, one more than allowed.
  const std::string k_deep = "x: " + std::string(64, '[') + std::string(64, ']') + "\n";
  // Each level is a list of nine aliases of the level before. Expanded, a has 1 + 9 = 10 nodes, b
  // 1 + 9 * 10 = 91, c 820, d 7381 and e 66430. With the root and four keys, a to d make 8307,
  // below the limit of 10000; adding e goes past it.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'e'; ++level) {
    bomb += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i) {
      // Names the previous letter, so level b becomes "b: &b [*a, *a, ...]".
      bomb += std::string(i == 0 ? "*" : ", *") + static_cast<char>(level - 1);
    }
    bomb += "]\n";
  }
  const std::string parse_error = "Cannot parse settings file " + file().string() + ": ";
  // The first two texts stand on either side of the size limit: MAX_SETTINGS_BYTES - 16 plus 15
  // more bytes is one under it, and the second is one over. In the text with 40 and 30 brackets
  // neither line is too deep by itself, but with the alias expanded it reaches 1 + 30 + 40 = 71
  // levels.
  const struct
  {
    std::string text;
    std::string message; // empty: read
  } cases[] = {
    { std::string(MAX_SETTINGS_BYTES - 16, '#') + "\napi_key: zk_k\n", "" },
    { std::string(MAX_SETTINGS_BYTES, '#') + "\n",
      "Cannot read settings file " + file().string() + ": larger than 1 MiB" },
    // The root mapping and 63 sequences inside it; one more is too deep.
    { "x: " + std::string(63, '[') + std::string(63, ']') + "\n", "" },
    { k_deep, parse_error + "nested deeper than 64 levels" },
    // Up to d the document expands to 8307 nodes; e alone to 66430.
    { bomb.substr(0, bomb.rfind("e:")), "" },
    { bomb, parse_error + "holds more than 10000 nodes once its aliases are expanded" },
    { "a: &a " + std::string(40, '[') + std::string(40, ']') + "\nb: " + std::string(30, '[') + "*a" +
        std::string(30, ']') + "\n",
      parse_error + "nested deeper than 64 levels once its aliases are expanded" },
    // Found by fuzzing: an alias inside the node it names, which yaml-cpp reads as a cycle.
    { "a: &a [x, [*a]]\n", parse_error + "alias *a stands inside the node it names" },
    // The alias names the latest definition, a complete one.
    { "a: &a [&a x, *a]\n", "" },
  };
  for (const auto& c : cases) {
    // The trace is cut short because the largest texts are about 1 MiB.
    SCOPED_TRACE(c.text.substr(0, 80));
    write_settings(c.text);
    EXPECT_EQ(load_error(), c.message);
  }

  std::filesystem::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Nothing has the FIFO open for writing, so a plain blocking open would hang the test here
  // instead of giving an error.
  EXPECT_EQ(load_error(), "Cannot read settings file " + file().string() + ": not a regular file");
}

// Another zelkor may save between this one's load and save: each save applies only its own
// change to what the file holds by then, even a change to the value it loaded.
TEST_F(SettingsTest, SaveKeepsWhatAnotherSaveWroteSinceTheLoad)
{
  write_settings("# mine\napi_key: zk_old\nproject_id: 1\n");
  const Settings setup = Settings::load();
  const Settings logout = Settings::load();
  logout.without_api_key().save();
  // This object still has zk_old from its load. Writing out all it holds would bring back the key
  // that the logout removed.
  setup.model_copy({ .project_id = Json(7) }).save();
  EXPECT_EQ(read_text(file()), "# mine\nproject_id: 7\n");

  const Settings first = Settings::load();
  Settings::load().model_copy({ .api_key = "zk_new", .project_id = Json(8) }).save();
  // The id it sets, 7, equals the one it loaded, but it still counts as a change and replaces the
  // 8 saved in between. The key it never touched stays zk_new.
  first.model_copy({ .project_id = Json(7) }).save();
  EXPECT_EQ(read_text(file()), "# mine\nproject_id: 7\napi_key: zk_new\n");
}

// A save replaces only a regular file, or makes one where there was nothing; whatever else the
// name (or the link it is) leads to stays as it was, and nothing is written beside it.
TEST_F(SettingsTest, SaveWritesOnlyARegularFile)
{
  std::filesystem::create_directories(m_home);
  const auto other = m_dir.path() / "other";
  std::filesystem::create_directories(other);
  struct Case
  {
    const char* name;
    std::function<std::string(const std::filesystem::path&)> make; // empty: made, else why not
    std::filesystem::file_type type;
  };
  // Each entry makes one kind of node that is not a regular file. Making a device node needs root,
  // so that entry may give a reason instead.
  const Case cases[] = {
    { "folder",
      [](const std::filesystem::path& p) {
        std::filesystem::create_directory(p);
        return std::string();
      },
      std::filesystem::file_type::directory },
    { "FIFO",
      [](const std::filesystem::path& p) {
        return ::mkfifo(p.c_str(), 0600) == 0 ? std::string() : std::strerror(errno);
      },
      std::filesystem::file_type::fifo },
    { "device",
      [](const std::filesystem::path& p) {
        // The null device's numbers, on a node of the test's own.
        return ::geteuid() != 0                                         ? std::string("not root")
               : ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ? std::string()
                                                                        : std::strerror(errno);
      },
      std::filesystem::file_type::character },
  };
  std::string skipped;
  for (const auto& c : cases) {
    for (const bool linked : { false, true }) {
      SCOPED_TRACE(std::string(c.name) + (linked ? " behind a link" : ""));
      // Behind a link the node lies in the other folder and the settings file is a link to it;
      // otherwise the node is the settings file itself.
      const auto node = linked ? other / "node" : file();
      if (const std::string why = c.make(node); !why.empty()) {
        // A node that cannot be made here is noted and passed over. No link exists yet, so nothing
        // needs clearing.
        skipped += std::string(c.name) + ": " + why + "; ";
        continue;
      }
      if (linked) {
        std::filesystem::create_symlink(node, file());
      }
      const std::string why = linked ? node.string() + " is not a regular file" : "not a regular file";
      // Starts from defaults() because load() itself refuses such a node, and the refusal under
      // test is the save's.
      EXPECT_THROW_MSG(Settings::defaults().model_copy({ .api_key = "zk_secret" }).save(),
                       SettingsError,
                       "Cannot write settings file " + file().string() + ": " + why);
      // symlink_status does not follow links, so this looks at the node itself and would notice a
      // regular file put in its place.
      EXPECT_EQ(std::filesystem::symlink_status(node).type(), c.type);
      EXPECT_EQ(std::filesystem::is_symlink(file()), linked);
      EXPECT_EQ(entries(m_home), (std::set<std::string>{ "config.yaml", "config.yaml.lock" }));
      EXPECT_EQ(entries(other), linked ? std::set<std::string>{ "node" } : std::set<std::string>{});
      // Clears the names for the next round. On a link, remove_all takes the link and not its
      // target, so the node is removed separately; without a link the second call finds nothing,
      // which is no error.
      std::filesystem::remove_all(file());
      std::filesystem::remove_all(node);
    }
  }
  // Cases passed over are printed, so that a run without root does not look as if it had tried
  // them.
  if (!skipped.empty()) {
    std::cout << "not tried: " << skipped << "\n";
  }
}
