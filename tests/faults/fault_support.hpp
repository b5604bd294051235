#pragma once

// Test support for fault injection: a child process the test can signal and whose peak memory
// it can read, a scan of /proc for processes left behind, and a raw TCP service that answers
// with whatever bytes a test hands it.

#include "support/environment.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelkor_test {

// Memory bounds grow under AddressSanitizer, whose quarantine keeps freed blocks resident (the
// executable under test is built like the tests).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr long MEMORY_SLACK = 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr long MEMORY_SLACK = 2;
#else
inline constexpr long MEMORY_SLACK = 1;
#endif
#else
inline constexpr long MEMORY_SLACK = 1;
#endif
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// How a child ended, with its peak resident memory.
struct ChildStatus
{
  bool finished = false; // false: still running at the time-out
  bool exited = false;
  int exit_code = -1;
  int term_signal = 0;
  // Without measure_rss it includes the spawning process's peak (see peak_rss.cpp).
  long max_rss_kb = 0;

  // The status as a shell reports it: 128 + the signal for a death by signal.
  int shell_status() const { return exited ? exit_code : 128 + term_signal; }
};

// A child process started with posix_spawn in a process group of its own. Standard output and
// error go to files in `output_dir` (so that nothing can stall on a full pipe) unless
// `pipe_stdout` asks for a pipe; standard input is a pipe when `pipe_stdin`, else /dev/null.
// The destructor kills the group and reaps the child if it still runs.
class Child
{
public:
  struct Options
  {
    std::vector<std::string> argv;
    Environment environment;
    std::filesystem::path output_dir;
    bool pipe_stdin = false;
    bool pipe_stdout = false;
    // Runs the program under peak_rss, so that max_rss_kb is the program's own peak.
    bool measure_rss = false;
  };

  explicit Child(Options options)
    : m_out_file(options.output_dir / ("out." + std::to_string(s_counter)))
    , m_err_file(options.output_dir / ("err." + std::to_string(s_counter)))
    , m_rss_file(options.measure_rss ? options.output_dir / ("rss." + std::to_string(s_counter))
                                     : std::filesystem::path())
  {
    ++s_counter;
    if (options.measure_rss) {
      options.argv.insert(options.argv.begin(),
                          { std::string(ZELKOR_BIN_DIR) + "/zelkor_peak_rss", m_rss_file.string() });
    }
    std::vector<std::string> env = environment_with(options.environment);
    std::vector<char*> envp;
    for (auto& entry : env) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& arg : options.argv) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int in[2] = { -1, -1 };
    int out[2] = { -1, -1 };
    if ((options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) ||
        (options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0)) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipe_stdin) {
      posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.pipe_stdout) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, m_out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(
      &actions, STDERR_FILENO, m_err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
      &attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    const int rc = posix_spawnp(&m_pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (options.pipe_stdin) {
      ::close(in[0]);
      m_stdin = in[1];
    }
    if (options.pipe_stdout) {
      ::close(out[1]);
      m_stdout = out[0];
    }
    if (rc != 0) {
      m_pid = -1;
      throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(rc));
    }
  }

  ~Child()
  {
    close_stdin();
    close_stdout();
    if (m_pid > 0 && !m_status.finished) {
      ::kill(-m_pid, SIGKILL);
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return m_pid; }
  int stdin_fd() const { return m_stdin; }
  int stdout_fd() const { return m_stdout; }

  void close_stdin()
  {
    if (m_stdin >= 0) {
      ::close(m_stdin);
      m_stdin = -1;
    }
  }

  void close_stdout()
  {
    if (m_stdout >= 0) {
      ::close(m_stdout);
      m_stdout = -1;
    }
  }

  void signal(int number) const { ::kill(m_pid, number); }

  // Waits for the end of the child, at most `timeout`; `finished` is false when it still runs.
  ChildStatus wait(std::chrono::milliseconds timeout)
  {
    const auto deadline = Clock::now() + timeout;
    while (!m_status.finished) {
      int status = 0;
      rusage usage{};
      const pid_t done = ::wait4(m_pid, &status, WNOHANG, &usage);
      if (done == m_pid) {
        m_status.finished = true;
        m_status.exited = WIFEXITED(status);
        m_status.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_status.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        m_status.max_rss_kb = usage.ru_maxrss;
        if (!m_rss_file.empty()) {
          const std::string peak = read_text(m_rss_file);
          m_status.max_rss_kb = peak.empty() ? -1 : std::stol(peak);
        }
        break;
      }
      if (Clock::now() >= deadline) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_status;
  }

  std::string out() const { return read_text(m_out_file); }
  std::string err() const { return read_text(m_err_file); }

private:
  inline static int s_counter = 0;
  std::filesystem::path m_out_file;
  std::filesystem::path m_err_file;
  std::filesystem::path m_rss_file;
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  ChildStatus m_status;
};

// Field `index` (1-based, as proc(5) counts) of /proc/<pid>/stat, or empty when unreadable.
inline std::string proc_stat_field(pid_t pid, int index)
{
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name (field 2) is in parentheses and may hold blanks.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) {
    return "";
  }
  if (index == 3) {
    return stat.substr(close + 2, 1);
  }
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= index && rest >> field; ++i) {
  }
  return field;
}

// Processes whose parent is `parent`, zombies included.
inline std::vector<pid_t> children_of(pid_t parent)
{
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (proc_stat_field(pid, 4) == std::to_string(parent)) {
      children.push_back(pid);
    }
  }
  return children;
}

// True while `pid` names a live process (a zombie is dead).
inline bool is_alive(pid_t pid)
{
  const std::string state = proc_stat_field(pid, 3);
  return !state.empty() && state != "Z" && state != "X";
}

// True once `pid` is dead, waiting up to two seconds for it: a grandchild killed with its group
// may not have been reaped yet by its new parent.
inline bool ends_soon(pid_t pid)
{
  for (int i = 0; i < 200 && is_alive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !is_alive(pid);
}

// A TCP service on 127.0.0.1 that reads each request's head and body, then hands the connection
// to `answer`, which writes what it likes and returns; the connection is closed after it.
class RawServer
{
public:
  using Answer = std::function<void(int fd, const std::string& request)>;

  explicit RawServer(Answer answer)
    : m_answer(std::move(answer))
  {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0) {
      throw std::runtime_error("cannot listen");
    }
    socklen_t length = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
  }

  ~RawServer()
  {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
  }

  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // Writes all of `data`; false once the peer is gone.
  static bool send_all(int fd, std::string_view data)
  {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

private:
  void serve()
  {
    while (!m_stop) {
      pollfd pfd{ m_listen, POLLIN, 0 };
      if (::poll(&pfd, 1, 50) != 1) {
        continue;
      }
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        continue;
      }
      std::string request = read_request(fd);
      m_answer(fd, request);
      ::close(fd);
    }
  }

  static std::string read_request(int fd)
  {
    std::string data;
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (data.size() < wanted) {
      pollfd pfd{ fd, POLLIN, 0 };
      if (::poll(&pfd, 1, 5000) != 1) {
        break;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      data.append(buffer, static_cast<size_t>(n));
      const auto head_end = data.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        size_t body = 0;
        const auto at = data.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) {
          body = std::stoul(data.substr(at + 16));
        }
        wanted = head_end + 4 + body;
      }
    }
    return data;
  }

  Answer m_answer;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{ false };
  std::thread m_thread;
};

} // namespace zelkor_test
