#pragma once

// A child process on a pseudo-terminal, for what only a terminal shows: colours, questions and
// Ctrl+C.

#include "support/environment.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelkor_test {

class PtyProcess
{
public:
  using Clock = std::chrono::steady_clock;

  // `environment`: changes to this process's environment. The terminal is `columns` wide.
  PtyProcess(std::vector<std::string> argv, const Environment& environment, unsigned short columns = 120)
  {
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> env_strings = environment_with(environment);
    std::vector<char*> envp;
    for (auto& s : env_strings) {
      envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);

    winsize size{};
    size.ws_row = 40;
    size.ws_col = columns;
    m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
    if (m_pid == 0) {
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }

  ~PtyProcess()
  {
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) {
      ::close(m_master);
    }
  }

  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Reads until `needle` shows up in the output or `timeout` passes; true when it showed up.
  bool read_until(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10))
  {
    const auto deadline = Clock::now() + timeout;
    while (output().find(needle) == std::string::npos) {
      if (Clock::now() >= deadline || !read_some(deadline)) {
        return output().find(needle) != std::string::npos;
      }
    }
    return true;
  }

  void write(const std::string& text)
  {
    [[maybe_unused]] auto n = ::write(m_master, text.data(), text.size());
  }

  // The exit status (128 + signal number for a signal), or -1 when the child is still running
  // after `timeout`. Reads the rest of the output on the way.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10))
  {
    const auto deadline = Clock::now() + timeout;
    while (!m_status) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= deadline) {
        return -1;
      }
      read_some(std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
    }
    while (read_some(Clock::now() + std::chrono::milliseconds(50))) {
    }
    return *m_status;
  }

  // Everything the child wrote so far, with the terminal's "\r\n" turned back into "\n".
  std::string output() const
  {
    std::string text;
    for (size_t i = 0; i < m_raw.size(); ++i) {
      if (m_raw[i] == '\r' && i + 1 < m_raw.size() && m_raw[i + 1] == '\n') {
        continue;
      }
      text += m_raw[i];
    }
    return text;
  }

private:
  bool read_some(Clock::time_point deadline)
  {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{ m_master, POLLIN, 0 };
    if (::poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left))) != 1) {
      return false;
    }
    char buffer[4096];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    m_raw.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t m_pid = -1;
  int m_master = -1;
  std::string m_raw;
  std::optional<int> m_status;
};

} // namespace zelkor_test
