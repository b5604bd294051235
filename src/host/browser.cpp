/*
 * Opens a web address by building a list of candidate commands and starting them in turn until one
 * runs. Candidates come from $BROWSER when it is set, otherwise from the platform's usual openers.
 * Each start goes through a short-lived middle process that detaches the browser and reports over
 * a pipe whether it could be launched.
 */
#include "host/browser.hpp"

#include "foundation/environment.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zelkor_precommit::browser {

namespace {

// Keeps empty parts: "a::b" gives three, and an empty text gives one.
std::vector<std::string> split(const std::string& text, char separator)
{
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == separator) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// One $BROWSER entry as an argument list; blanks separate arguments, no shell is involved.
std::vector<std::string> entry_argv(const std::string& entry, const std::string& url)
{
  std::vector<std::string> argv;
  bool placed = false;
  std::string word;
  auto flush = [&] {
    if (word.empty()) {
      return;
    }
    // Continues after the inserted address, so a "%s" inside the address itself is not expanded
    // again.
    for (size_t at = word.find("%s"); at != std::string::npos; at = word.find("%s", at + url.size())) {
      word.replace(at, 2, url);
      placed = true;
    }
    argv.push_back(word);
    word.clear();
  };
  for (const char c : entry) {
    if (c == ' ' || c == '\t') {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  // A blank entry stays empty instead of becoming a command made of the address alone; open_url
  // drops it.
  if (!argv.empty() && !placed) {
    argv.push_back(url);
  }
  return argv;
}

bool is_text_mode(const std::string& program)
{
  // Compares the part after the last slash, so "/usr/bin/lynx" is recognized as "lynx".
  const std::string name =
    program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
  for (const char* text_browser :
       { "lynx", "links", "links2", "elinks", "w3m", "www-browser", "browsh", "edbrowse" }) {
    if (name == text_browser) {
      return true;
    }
  }
  return false;
}

// Starts `argv` in a session of its own and returns whether it started. The intermediate child
// is reaped at once, so the browser belongs to init and never becomes our zombie.
bool spawn_detached(const std::vector<std::string>& argv)
{
  int report[2];
  // Close-on-exec keeps the browser from inheriting the pipe and holding its write end open for as
  // long as it runs.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return false;
  }
  std::vector<char*> args;
  // The pointers borrow from argv, which must outlive them; the null added below ends the list, as
  // exec requires.
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (middle == 0) {
    ::setsid();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t browser = 0;
    // Looks the program up in PATH and returns an error number when it cannot be started.
    const int rc = posix_spawnp(&browser, args[0], &actions, nullptr, args.data(), environ);
    const char ok = rc == 0 ? 1 : 0;
    // _exit follows so that the child does not run the parent's exit handlers or flush its copied
    // stdio buffers.
    [[maybe_unused]] const ssize_t ignored = ::write(report[1], &ok, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  // With the parent's write end closed, read returns 0 if the child dies before reporting, and
  // that counts as not started.
  char ok = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &ok, 1);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return n == 1 && ok == 1;
}

} // namespace

void open_url(const std::string& url)
{
  std::vector<std::vector<std::string>> candidates;
  const std::string browser_list = foundation::env("BROWSER");
  if (!browser_list.empty()) {
    // Once $BROWSER is set, the platform openers are not tried, even if every entry here is
    // skipped or fails.
    for (const auto& entry : split(browser_list, ':')) {
      auto argv = entry_argv(entry, url);
      if (!argv.empty() && !is_text_mode(argv[0])) {
        candidates.push_back(std::move(argv));
      }
    }
  } else {
#ifdef __APPLE__
    candidates.push_back({ "open", url });
#else
    const bool wsl = !foundation::env("WSL_DISTRO_NAME").empty();
    // WSL passes without either display variable, since wslview is among the candidates.
    if (foundation::env("DISPLAY").empty() && foundation::env("WAYLAND_DISPLAY").empty() && !wsl) {
      throw BrowserError("no graphical display to open a browser on");
    }
    candidates.push_back({ "xdg-open", url });
    candidates.push_back({ "x-www-browser", url });
    candidates.push_back({ "wslview", url });
#endif
  }
  // Success means that the program was launched, not that it showed the page; a later failure does
  // not bring in the next candidate.
  for (const auto& argv : candidates) {
    if (spawn_detached(argv)) {
      return;
    }
  }
  throw BrowserError("no web browser could be started");
}

} // namespace zelkor_precommit::browser
