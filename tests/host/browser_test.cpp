/*
 * Checks how open_url picks and starts a browser, with a small shell script standing in for a real
 * one. The fixture writes the script, which records its arguments in a log; a test points BROWSER
 * at it, calls open_url and compares the log. The error cases name nothing that can be started and
 * check the message instead.
 */
#include "host/browser.hpp"
#include "support/environment.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

using zelkor_precommit::browser::BrowserError;
using zelkor_precommit::browser::open_url;
using zelkor_test::read_text;

namespace {

class BrowserTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The script prints each argument followed by "|" to a temporary name and then renames it, so
    // whoever finds the log finds it complete.
    zelkor_test::write_script(script(),
                              "printf '%s|' \"$@\" > \"" + log().string() + ".tmp\"\nmv \"" + log().string() +
                                ".tmp\" \"" + log().string() + "\"");
  }

  std::filesystem::path script() const { return m_dir.path() / "browser"; }
  std::filesystem::path log() const { return m_dir.path() / "log"; }

  // The browser is not a child the test could wait for, so this polls for the log, 200 times 10 ms
  // or about 2 s. An empty result means no log appeared in that time.
  std::string arguments() const
  {
    for (int i = 0; i < 200 && !std::filesystem::exists(log()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(log()) ? read_text(log()) : "";
  }

  zelkor_test::TempDir m_dir;
  // The display variables are cleared too, because the last check expects the "no graphical
  // display" error on a desktop machine as well.
  const zelkor_test::ScopedEnvironment m_environment{ { { "BROWSER", std::nullopt },
                                                        { "DISPLAY", std::nullopt },
                                                        { "WAYLAND_DISPLAY", std::nullopt },
                                                        { "WSL_DISTRO_NAME", std::nullopt } } };
};

} // namespace

TEST_F(BrowserTest, BrowserEntriesAreTriedInTurnWithoutAShell)
{
  // The first entry cannot start; "%s" places the address; a "$(...)" in it stays literal text.
  ::setenv("BROWSER", ("/nonexistent/browser:" + script().string() + " --new-window %s --x").c_str(), 1);
  open_url("https://example.com/auth/device?code=A%20B&x=$(touch pwned)");
  EXPECT_EQ(arguments(), "--new-window|https://example.com/auth/device?code=A%20B&x=$(touch pwned)|--x|");
  // The intermediate child was reaped and the browser belongs to init: no child of ours is left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(BrowserTest, AddressIsTheLastArgumentWithoutPlaceholder)
{
  ::setenv("BROWSER", script().c_str(), 1);
  open_url("https://example.com/x");
  EXPECT_EQ(arguments(), "https://example.com/x|");
}

TEST_F(BrowserTest, NothingToStartIsAnError)
{
  ::setenv("BROWSER", "/nonexistent/a:/nonexistent/b", 1);
  EXPECT_THROW_MSG(open_url("https://example.com/x"), BrowserError, "no web browser could be started");
  // Text-mode browsers would take over the terminal.
  ::setenv("BROWSER", "lynx:w3m:/usr/bin/www-browser", 1);
  EXPECT_THROW_MSG(open_url("https://example.com/x"), BrowserError, "no web browser could be started");
  ::unsetenv("BROWSER");
  EXPECT_THROW_MSG(
    open_url("https://example.com/x"), BrowserError, "no graphical display to open a browser on");
}
