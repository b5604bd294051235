#pragma once

// zelkor-dev-service started as a child process for one test, stopped when the test ends.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zelkor_test {

class DevService
{
public:
  explicit DevService(std::vector<std::string> options = {})
  {
    std::vector<std::string> argv{ std::string(ZELKOR_BIN_DIR) + "/zelkor-dev-service", "--port", "0" };
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    for (auto& arg : argv) {
      args.push_back(arg.data());
    }
    args.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start zelkor-dev-service");
    }
    // The first line is the base URL; wait for it at most 10 s.
    std::string line;
    char c = 0;
    pollfd pfd{ out[0], POLLIN, 0 };
    while (::poll(&pfd, 1, 10'000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') {
      line += c;
    }
    ::close(out[0]);
    if (line.rfind("http://127.0.0.1:", 0) != 0) {
      stop();
      throw std::runtime_error("zelkor-dev-service printed no base URL: " + line);
    }
    m_url = line;
  }

  ~DevService() { stop(); }
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  const std::string& url() const { return m_url; }

  // Every request the service received so far (GET /_dev/requests), an empty array when it does
  // not answer.
  nlohmann::ordered_json requests() const
  {
    httplib::Client client(m_url);
    const auto res = client.Get("/_dev/requests");
    return res ? nlohmann::ordered_json::parse(res->body) : nlohmann::ordered_json::array();
  }

  void stop()
  {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
  }

private:
  pid_t m_pid = -1;
  std::string m_url;
};

} // namespace zelkor_test
