// Saving the settings when the disk is full, the folder cannot be written, or the process is
// killed in the middle: the previous file must stay whole and parseable.

#include "faults/fault_support.hpp"
#include "host/config/settings.hpp"
#include "support/dev_service.hpp"
#include "support/pty_process.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <random>
#include <set>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>
#include <yaml-cpp/yaml.h>

using namespace zelkor_precommit;
using zelkor_precommit::Json;
using zelkor_test::TempDir;

namespace {

// A comment, unknown keys of several kinds and a long value, so that a save writes more than a
// few bytes.
const std::string k_previous = "# the user's own notes\n"
                               "api_url: https://api.example.test\n"
                               "api_key: old-key\n"
                               "project_id: 42\n"
                               "team:\n  name: core\n  members: [ann, bo]\n"
                               "notes: \"" +
                               std::string(2000, 'n') + "\"\n";

void expect_previous_intact(const std::filesystem::path& dir)
{
  EXPECT_EQ(zelkor_test::read_text(dir / "config.yaml"), k_previous);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find("config.yaml.tmp"), std::string::npos)
      << "temporary file left: " << entry.path();
  }
}

// The saves the commands make: a login's new key, a setup's project, a logout.
struct SaveKind
{
  const char* name;
  std::function<config::Settings(const config::Settings&)> change;
};

const std::vector<SaveKind> k_saves = {
  { "new key", [](const config::Settings& s) { return s.model_copy({ .api_key = "new-key" }); } },
  { "new project", [](const config::Settings& s) { return s.model_copy({ .project_id = Json("team-7") }); } },
  { "logout", [](const config::Settings& s) { return s.without_api_key(); } },
};

// Runs load, `save`'s change, save in a forked child after `setup`; returns "saved" or the
// error's message.
std::string save_in_child(
  const std::filesystem::path& home,
  const SaveKind& save,
  const std::function<void()>& setup = [] {})
{
  int fds[2];
  if (::pipe(fds) != 0) {
    return "pipe failed";
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    setup();
    ::setenv("ZELKOR_HOME", home.c_str(), 1);
    std::string result = "saved";
    try {
      save.change(config::Settings::load()).save();
    } catch (const std::exception& e) {
      result = e.what();
    }
    [[maybe_unused]] auto n = ::write(fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    result.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return result;
}

std::string write_error(const std::filesystem::path& dir, const std::string& cause)
{
  return "Cannot write settings file " + (dir / "config.yaml").string() + ": " + cause;
}

// A tmpfs mounted for the test, or none when this machine does not let us mount.
class SmallTmpfs
{
public:
  SmallTmpfs(const std::filesystem::path& at, const std::string& options)
    : m_at(at)
  {
    std::filesystem::create_directories(at);
    m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    m_error = m_mounted ? "" : std::strerror(errno);
  }
  ~SmallTmpfs()
  {
    if (m_mounted) {
      ::umount2(m_at.c_str(), MNT_DETACH);
    }
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return m_mounted; }
  const std::string& error() const { return m_error; }

private:
  std::filesystem::path m_at;
  bool m_mounted = false;
  std::string m_error;
};

} // namespace

// RLIMIT_FSIZE makes a write fail part way (EFBIG), as a full disk does: the first bytes of the
// new file go out, the rest does not.
TEST(SettingsFaults, WriteCutShortByAFileSizeLimit)
{
  TempDir home;
  zelkor_test::write_text(home.path() / "config.yaml", k_previous);
  for (const SaveKind& save : k_saves) {
    SCOPED_TRACE(save.name);
    const std::string result = save_in_child(home.path(), save, [] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{ 512, 512 };
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(result, write_error(home.path(), "File too large"));
    expect_previous_intact(home.path());
  }
}

TEST(SettingsFaults, DiskFull)
{
  TempDir base;
  const SmallTmpfs fs(base.path() / "mnt", "size=64k,mode=0700");
  if (!fs.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.error();
  }
  const auto home = base.path() / "mnt";
  zelkor_test::write_text(home / "config.yaml", k_previous);
  {
    // Fill every block that is left.
    std::ofstream filler(home / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
      filler.flush();
    }
  }
  for (const SaveKind& save : k_saves) {
    SCOPED_TRACE(save.name);
    EXPECT_EQ(save_in_child(home, save), write_error(home, "No space left on device"));
    expect_previous_intact(home);
  }
  {
    // The whole login, as the user sees it; the stored key makes it ask first.
    zelkor_test::DevService service({ "--interval", "0", "--approve-after", "0" });
    zelkor_test::PtyProcess login(
      { zelkor_test::zelkor_executable().string(), "auth", "login", "--no-browser" },
      { { "ZELKOR_HOME", home.string() }, { "ZELKOR_API_URL", service.url() }, { "NO_COLOR", "1" } });
    ASSERT_TRUE(login.read_until("[y/N]: ")) << login.output();
    login.write("y\n");
    EXPECT_EQ(login.wait(), 1) << login.output();
    EXPECT_NE(login.output().find("✗ " + write_error(home, "No space left on device") + "\n"),
              std::string::npos)
      << login.output();
  }
  std::filesystem::remove(home / "filler");
  expect_previous_intact(home);
  // Once there is room again, the same save works.
  EXPECT_EQ(save_in_child(home, k_saves.front()), "saved");
  EXPECT_EQ(YAML::LoadFile((home / "config.yaml").string())["api_key"].as<std::string>(), "new-key");
}

// A folder that cannot take a new file. Root writes through permission bits, so the folder is
// made immutable, or mounted read-only when that is not possible.
TEST(SettingsFaults, ReadOnlyFolder)
{
  TempDir base;
  const auto home = base.path() / "home";
  std::filesystem::create_directories(home);
  zelkor_test::write_text(home / "config.yaml", k_previous);

  struct Mechanism
  {
    const char* name;
    std::function<std::string()> apply; // empty: applied, else why not
    std::function<void()> undo;
    std::string cause;
  };
  int dir_fd = -1;
  int old_flags = 0;
  const std::vector<Mechanism> mechanisms = {
    { "immutable folder",
      [&]() -> std::string {
        if (::geteuid() != 0) {
          std::filesystem::permissions(
            home, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
          return "";
        }
        dir_fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (dir_fd < 0 || ::ioctl(dir_fd, FS_IOC_GETFLAGS, &flags) != 0) {
          return std::strerror(errno);
        }
        old_flags = flags;
        flags |= FS_IMMUTABLE_FL;
        return ::ioctl(dir_fd, FS_IOC_SETFLAGS, &flags) == 0 ? "" : std::strerror(errno);
      },
      [&] {
        if (dir_fd >= 0) {
          ::ioctl(dir_fd, FS_IOC_SETFLAGS, &old_flags);
          ::close(dir_fd);
          dir_fd = -1;
        }
        std::filesystem::permissions(home, std::filesystem::perms::owner_all);
      },
      ::geteuid() == 0 ? "Operation not permitted" : "Permission denied" },
    { "read-only bind mount",
      [&]() -> std::string {
        if (::mount(home.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) != 0) {
          return std::strerror(errno);
        }
        if (::mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
          const std::string why = std::strerror(errno);
          ::umount2(home.c_str(), MNT_DETACH);
          return why;
        }
        return "";
      },
      [&] { ::umount2(home.c_str(), MNT_DETACH); },
      "Read-only file system" },
  };
  int applied = 0;
  std::string reasons;
  for (const auto& m : mechanisms) {
    SCOPED_TRACE(m.name);
    if (const std::string why = m.apply(); !why.empty()) {
      reasons += std::string(m.name) + ": " + why + "; ";
      continue;
    }
    ++applied;
    for (const SaveKind& save : k_saves) {
      SCOPED_TRACE(save.name);
      EXPECT_EQ(save_in_child(home, save), write_error(home, m.cause));
    }
    m.undo();
    expect_previous_intact(home);
  }
  if (applied == 0) {
    GTEST_SKIP() << "no way to make a folder read-only for root here: " << reasons;
  }
}

// A child saves in a loop (a new key, a new project, a logout, in turn) and is killed with
// SIGKILL at random moments: after every kill the file is the previous one or the next one,
// whole, unknown keys and comments kept. Both with the file in the settings folder and with a
// symbolic link there to a file in another folder, which must stay a link. Every other round
// waits for the child's first saves before the kill, so that on a slow machine (a loaded CI,
// ASan) kills still land among saves and not only before the first one.
TEST(SettingsFaults, KilledDuringSaves)
{
  const YAML::Node previous = YAML::Load(k_previous);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  std::uniform_int_distribution<int> saves_first(1, 3);
  std::uniform_int_distribution<int> short_delay_us(0, 2'000);
  for (const bool linked : { false, true }) {
    SCOPED_TRACE(linked ? "through a symbolic link" : "a plain file");
    TempDir base;
    const auto home = base.path() / "home";
    const auto target = linked ? base.path() / "dotfiles" / "zelkor.yaml" : home / "config.yaml";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(target.parent_path());
    zelkor_test::write_text(target, k_previous);
    if (linked) {
      std::filesystem::create_symlink("../dotfiles/zelkor.yaml", home / "config.yaml");
    }
    std::set<std::string> texts_seen;
    const auto deadline = zelkor_test::Clock::now() + std::chrono::seconds(4);
    int rounds = 0;
    for (; rounds < 30 && zelkor_test::Clock::now() < deadline; ++rounds) {
      int saved[2];
      ASSERT_EQ(::pipe(saved), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(saved[0]);
        ::setenv("ZELKOR_HOME", home.c_str(), 1);
        for (int i = 0;; ++i) {
          try {
            const config::Settings loaded = config::Settings::load();
            const std::string tag = std::to_string(rounds) + "-" + std::to_string(i);
            (i % 3 == 0   ? loaded.model_copy({ .api_key = "key-" + tag })
             : i % 3 == 1 ? loaded.model_copy({ .project_id = Json("project-" + tag) })
                          : loaded.without_api_key())
              .save();
          } catch (...) {
            ::_exit(3);
          }
          [[maybe_unused]] auto n = ::write(saved[1], "s", 1);
        }
      }
      ::close(saved[1]);
      if (rounds % 2 == 1) {
        char byte = 0;
        pollfd ready{ saved[0], POLLIN, 0 };
        for (int i = saves_first(random); i > 0 && ::poll(&ready, 1, 5'000) == 1; --i) {
          [[maybe_unused]] auto n = ::read(saved[0], &byte, 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(short_delay_us(random)));
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      }
      ::kill(pid, SIGKILL);
      ::close(saved[0]);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed on its own, status " << status;

      EXPECT_EQ(std::filesystem::is_symlink(home / "config.yaml"), linked);
      const std::string text = zelkor_test::read_text(target);
      texts_seen.insert(text);
      EXPECT_TRUE(text.starts_with("# the user's own notes\n")) << text;
      YAML::Node now;
      ASSERT_NO_THROW(now = YAML::Load(text)) << text;
      if (now["api_key"]) {
        const std::string key = now["api_key"].as<std::string>();
        EXPECT_TRUE(key == "old-key" || key.starts_with("key-")) << key;
      }
      const std::string project = now["project_id"].as<std::string>();
      EXPECT_TRUE(project == "42" || project.starts_with("project-")) << project;
      for (const char* name : { "api_url", "notes" }) {
        EXPECT_EQ(now[name].as<std::string>(), previous[name].as<std::string>()) << name;
      }
      EXPECT_EQ(YAML::Dump(now["team"]), YAML::Dump(previous["team"]));
    }
    // The kills did land while saves were under way, not only before the first one.
    EXPECT_GT(texts_seen.size(), 1u);
    RecordProperty(linked ? "kill_rounds_linked" : "kill_rounds", rounds);
  }
}

// Two commands that save the settings, started together against the dev service, 50 rounds of
// each pair: a change a command reports as made is in the file afterwards, whatever the other
// saved meanwhile (a setup holds its load across a request, a login across its polling).
TEST(SettingsFaults, ConcurrentCommandsKeepEachOthersChanges)
{
  using zelkor_test::run_zelkor;
  const auto project_of = [](const YAML::Node& root) {
    return root["project_id"] ? root["project_id"].as<std::string>() : std::string();
  };
  {
    SCOPED_TRACE("setup 7 and auth logout");
    zelkor_test::DevService service({ "--accept-key", "zk_old" });
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      zelkor_test::TempHome home;
      home.write_settings("# notes\napi_key: zk_old\nteam: blue\n");
      foundation::ProcessResult logout;
      std::thread other([&] { logout = run_zelkor({ "auth", "logout" }, home, service.url()); });
      const auto setup = run_zelkor({ "setup", "7" }, home, service.url());
      other.join();
      const YAML::Node root = YAML::LoadFile((home.path() / "config.yaml").string());
      ASSERT_EQ(logout.exit_status, 0) << logout.err;
      ASSERT_NE(logout.out.find("Removed the API key"), std::string::npos) << logout.out;
      EXPECT_FALSE(root["api_key"]) << zelkor_test::read_text(home.path() / "config.yaml");
      // A setup that loaded after the logout has no key to check the project with.
      if (setup.exit_status == 0) {
        EXPECT_EQ(project_of(root), "7");
      }
      EXPECT_EQ(root["team"].as<std::string>(), "blue");
    }
  }
  {
    SCOPED_TRACE("auth login and setup 7");
    zelkor_test::DevService service({ "--approve-after", "1", "--interval", "0", "--accept-key", "zk_env" });
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      zelkor_test::TempHome home;
      home.write_settings("# notes\nteam: blue\n");
      foundation::ProcessResult login;
      std::thread other([&] {
        login = run_zelkor({ "auth", "login", "--no-browser" }, home, service.url());
      });
      auto environment = home.environment(service.url());
      environment.emplace_back("ZELKOR_API_KEY", "zk_env");
      const auto setup =
        run_zelkor({ "setup", "7" }, { .environment = environment, .timeout = std::chrono::seconds(30) });
      other.join();
      ASSERT_EQ(login.exit_status, 0) << login.out << login.err;
      ASSERT_EQ(setup.exit_status, 0) << setup.out << setup.err;
      const YAML::Node root = YAML::LoadFile((home.path() / "config.yaml").string());
      ASSERT_TRUE(root["api_key"]) << zelkor_test::read_text(home.path() / "config.yaml");
      EXPECT_NE(root["api_key"].as<std::string>(), "zk_env");
      EXPECT_EQ(project_of(root), "7");
      EXPECT_EQ(root["team"].as<std::string>(), "blue");
    }
  }
}
