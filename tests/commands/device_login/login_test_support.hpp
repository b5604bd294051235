/*
 * Gives the login tests a service whose replies they write and a user with folders of their own.
 * ScriptedService records each request under a lock as its handlers run, so a test can count or
 * wait for requests while a login is still going on. LoginHome supplies the paths and the
 * environment, with() adjusts that environment for one test, and run_login() starts the program
 * with it.
 */
#pragma once

// Shared pieces of the login tests: a scripted service on 127.0.0.1 and the real `zelkor`
// process with its settings in a temporary folder.

#include "host/json.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkor_run.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelkor_test {

using zelkor_precommit::Json;
using Env = Environment;

struct Reply
{
  int status = 200;
  std::string body;
};

// A service whose init reply and token replies a test writes; the last token reply repeats.
class ScriptedService
{
public:
  struct Recorded
  {
    std::string path;
    std::string body;
    // Taken from the steady clock, so differences between requests are not disturbed by changes to
    // the system time.
    std::chrono::steady_clock::time_point at;
  };

  ScriptedService(Reply init, std::vector<Reply> tokens, bool hang_tokens = false)
    : m_init(std::move(init))
    , m_tokens(std::move(tokens))
    , m_hang_tokens(hang_tokens)
    , m_server([this](httplib::Server& s) { setup(s); })
  {
  }

  // This body runs before any member is destroyed, so a handler held in the token loop is let go
  // before m_server goes down.
  ~ScriptedService() { m_release = true; }

  std::string url() const { return m_server.url(); }

  std::vector<Recorded> requests()
  {
    // Returns a copy, so the caller can walk the list while handlers go on adding to it.
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

  size_t token_requests()
  {
    size_t n = 0;
    // Takes no lock here because requests() does so itself; std::mutex is not recursive, and
    // locking twice would deadlock.
    for (const auto& r : requests()) {
      n += r.path == "/api/auth/device/token" ? 1 : 0;
    }
    return n;
  }

  // Returns true once at least `count` polls have arrived, at once if they already have, and false
  // when the time runs out.
  bool wait_for_token_requests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (token_requests() < count) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

private:
  void record(const httplib::Request& req)
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back({ req.path, req.body, std::chrono::steady_clock::now() });
  }

  void setup(httplib::Server& s)
  {
    s.Post("/api/auth/device/init", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = m_init.status;
      res.set_content(m_init.body, "application/json");
    });
    s.Post("/api/auth/device/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Recorded before the wait below, so a held request is already counted.
      record(req);
      while (m_hang_tokens && !m_release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Reply reply;
      {
        // A separate lock from the one in record(), and not held while a handler hangs, so tests
        // can still read the requests.
        std::lock_guard lock(m_mutex);
        // With no replies written, each poll is told to wait. With {A, B} the first poll gets A
        // and the later ones B, since the last reply is not erased.
        reply = m_tokens.empty() ? Reply{ 400, R"({"error":"authorization_pending"})" } : m_tokens.front();
        if (m_tokens.size() > 1) {
          m_tokens.erase(m_tokens.begin());
        }
      }
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    });
    s.Get("/api/auth/verify", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("{}", "application/json");
    });
  }

  Reply m_init;
  std::vector<Reply> m_tokens;
  bool m_hang_tokens;
  // Set by the test's thread and read by a handler's, hence atomic.
  std::atomic<bool> m_release{ false };
  std::mutex m_mutex;
  std::vector<Recorded> m_requests;
  // Declared last, so it is built after the members its handlers use and destroyed before them.
  LocalServer m_server;
};

// An init reply with `members` added to a complete one (a null member removes it).
inline std::string init_reply(const Json& members = Json::object())
{
  // The interval of 0 lets the login poll without pausing.
  Json reply{ { "device_code", "dc-secret-0123456789" },
              { "user_code", "ABCD-EFGH" },
              { "interval", 0 },
              { "expires_in", 60 } };
  for (const auto& [name, value] : members.items()) {
    if (value.is_null()) {
      reply.erase(name);
    } else {
      reply[name] = value;
    }
  }
  return reply.dump();
}

// One test's user: a home folder, a settings folder and a recording "browser".
class LoginHome
{
public:
  // printf repeats its format for each argument, giving one line apiece, and the quoted "$@" keeps
  // an argument with spaces whole. The log comes into being only when the script is run, so its
  // absence means no browser was started.
  LoginHome() { write_script(browser(), "printf '%s\\n' \"$@\" >> \"" + browser_log().string() + "\""); }

  // Only a path: the folder does not exist until write_settings() or the login creates it.
  std::filesystem::path zelkor_home() const { return m_dir.path() / "home" / ".zelkor"; }
  std::filesystem::path config_file() const { return zelkor_home() / "config.yaml"; }
  std::filesystem::path browser() const { return m_dir.path() / "browser.sh"; }
  std::filesystem::path browser_log() const { return m_dir.path() / "browser.log"; }

  void write_settings(const std::string& text) const
  {
    std::filesystem::create_directories(zelkor_home());
    write_text(config_file(), text);
  }

  // The environment of a zelkor run against `api_url`: nothing of the real user's reaches it.
  Env env(const std::string& api_url) const
  {
    // BROWSER names the recording script, so no real browser opens. NO_COLOR has no value here;
    // tests that want plain text on a terminal add it through with().
    return { { "HOME", (m_dir.path() / "home").string() },
             { "ZELKOR_HOME", zelkor_home().string() },
             { "ZELKOR_API_URL", api_url },
             { "BROWSER", browser().string() },
             { "DISPLAY", std::nullopt },
             { "WAYLAND_DISPLAY", std::nullopt },
             { "WSL_DISTRO_NAME", std::nullopt },
             { "NO_COLOR", std::nullopt },
             { "ZELKOR_TEST_HTTP_TIMEOUT_MS", std::nullopt } };
  }

  // The browser's arguments, waiting up to `wait` for them since the browser runs detached.
  std::string browser_calls(std::chrono::milliseconds wait = std::chrono::seconds(2)) const
  {
    // Stops as soon as the log exists. If none appears, the full `wait` passes and the result is
    // empty.
    for (auto waited = std::chrono::milliseconds(0); waited < wait && !std::filesystem::exists(browser_log());
         waited += std::chrono::milliseconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(browser_log()) ? read_text(browser_log()) : "";
  }

private:
  TempDir m_dir;
};

// Works on its own copy of `env`: an entry with the same name takes the new value, and a new name
// is added at the end. Replacing in place avoids listing a variable twice with different values.
inline Env with(Env env, const Env& changes)
{
  for (const auto& change : changes) {
    bool replaced = false;
    for (auto& entry : env) {
      if (entry.first == change.first) {
        entry.second = change.second;
        replaced = true;
      }
    }
    if (!replaced) {
      env.push_back(change);
    }
  }
  return env;
}

// `zelkor auth login` with `args`, standard input closed (not a terminal).
inline zelkor_precommit::foundation::ProcessResult run_login(const Env& env,
                                                             std::vector<std::string> args = {})
{
  // Put in front, so {"--no-browser"} becomes `auth login --no-browser`.
  args.insert(args.begin(), { "auth", "login" });
  return run_zelkor(args, { .environment = env, .timeout = std::chrono::seconds(30) });
}

} // namespace zelkor_test
