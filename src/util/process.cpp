#include "util/process.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelkor_precommit::util {

namespace {

using Clock = std::chrono::steady_clock;

// Children being waited for, one slot each; read from a signal handler, so lock-free atomics.
constexpr std::size_t k_child_slots = 64;
std::atomic<pid_t> g_children[k_child_slots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Holds a child's slot from spawn until it is reaped. With every slot taken the child is simply
// not tracked: it still ends at its time-out.
class TrackedChild
{
public:
  explicit TrackedChild(pid_t pid)
  {
    for (auto& slot : g_children) {
      pid_t empty = 0;
      if (slot.compare_exchange_strong(empty, pid)) {
        m_slot = &slot;
        return;
      }
    }
  }
  ~TrackedChild()
  {
    if (m_slot != nullptr) {
      m_slot->store(0);
    }
  }
  TrackedChild(const TrackedChild&) = delete;
  TrackedChild& operator=(const TrackedChild&) = delete;

private:
  std::atomic<pid_t>* m_slot = nullptr;
};

class Fd
{
public:
  Fd() = default;
  explicit Fd(int fd)
    : m_fd(fd)
  {
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
  {
  }
  Fd& operator=(Fd&& other) noexcept
  {
    if (this != &other) {
      close();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { close(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  void close()
  {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }

private:
  int m_fd = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end)
{
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return true;
}

std::vector<std::string> build_environment(const ProcessOptions& options)
{
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const auto& change : options.environment) {
      if (change.first == name) {
        overridden = true;
        break;
      }
    }
    if (!overridden) {
      env.emplace_back(text);
    }
  }
  for (const auto& [name, value] : options.environment) {
    if (value) {
      env.push_back(name + "=" + *value);
    }
  }
  return env;
}

// Collects one stream, read into the string in place. Capacity grows by doubling, but the size
// (and so the zero-fill of resize) only 1 MiB at a time: each byte is filled once, and memory
// beyond the output is never touched. `used` counts the bytes that hold output.
struct Sink
{
  std::string& text;
  std::size_t limit = 0; // 0: none; else never read more than one byte past it
  std::size_t used = 0;

  // Appends what is available on `fd`; false at end of file or on a read error.
  bool drain(int fd)
  {
    constexpr std::size_t k_min_room = 64 * 1024;
    constexpr std::size_t k_step = 1024 * 1024;
    if (text.size() - used < k_min_room) {
      if (text.capacity() < used + k_step) {
        text.reserve(std::max(text.capacity() * 2, used + k_step));
      }
      text.resize(used + k_step);
    }
    std::size_t want = text.size() - used;
    if (limit > 0) {
      want = std::min(want, limit + 1 - std::min(used, limit));
    }
    ssize_t n;
    do {
      n = ::read(fd, text.data() + used, want);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
      return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  void finish() { text.resize(used); }
};

void kill_group(pid_t pid)
{
  // The child leads its own group; kill the group, and the child itself in case it left it.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

int reap(pid_t pid)
{
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

void finish(ProcessResult& result, int status)
{
  if (status >= 0 && WIFEXITED(status)) {
    result.outcome = ProcessResult::Outcome::exited;
    result.exit_status = WEXITSTATUS(status);
  } else if (status >= 0 && WIFSIGNALED(status)) {
    result.outcome = ProcessResult::Outcome::signalled;
    result.term_signal = WTERMSIG(status);
  } else {
    result.outcome = ProcessResult::Outcome::start_failed;
    result.error = "cannot wait for the child";
  }
}

// The pipes of one child: our ends and the child's.
struct Pipes
{
  Fd out_read, out_write, err_read, err_write, in_read, in_write;
};

// Starts the child in a process group of its own, with default SIGPIPE, SIGINT and SIGTERM and
// nothing blocked, whatever this process does with them. Returns posix_spawnp's error number.
int spawn(const ProcessOptions& options, const Pipes& pipes, pid_t& pid)
{
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.err_write.get(), STDERR_FILENO);
  if (options.stdin_data) {
    posix_spawn_file_actions_adddup2(&actions, pipes.in_read.get(), STDIN_FILENO);
  }
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigaddset(&default_signals, SIGINT);
  sigaddset(&default_signals, SIGTERM);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&attr, &default_signals);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(
    &attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  std::vector<std::string> env = build_environment(options);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& entry : env) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

enum class PumpEnd
{
  closed,          // both output pipes reached their end
  timed_out,       // the time-out passed first
  too_much_output, // a stream went past max_output_bytes
};

// Feeds standard input and collects both output streams until the pipes close, the time-out
// passes or the output grows too large.
PumpEnd pump(const ProcessOptions& options, Pipes& pipes, ProcessResult& result, Clock::time_point start)
{
  std::size_t written = 0;
  // A larger pipe means fewer wake-ups for outputs of hundreds of MB; the default is fine too.
  fcntl(pipes.out_read.get(), F_SETPIPE_SZ, 1024 * 1024);
  Sink out_sink{ result.out, options.max_output_bytes };
  Sink err_sink{ result.err, options.max_output_bytes };
  PumpEnd end = PumpEnd::closed;
  while (pipes.out_read.valid() || pipes.err_read.valid()) {
    int wait_ms = -1;
    if (options.timeout.count() > 0) {
      const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(start + options.timeout - Clock::now());
      if (left.count() <= 0) {
        end = PumpEnd::timed_out;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000));
    }
    pollfd fds[3];
    nfds_t count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (pipes.out_read.valid()) {
      out_index = static_cast<int>(count);
      fds[count++] = { pipes.out_read.get(), POLLIN, 0 };
    }
    if (pipes.err_read.valid()) {
      err_index = static_cast<int>(count);
      fds[count++] = { pipes.err_read.get(), POLLIN, 0 };
    }
    if (pipes.in_write.valid()) {
      in_index = static_cast<int>(count);
      fds[count++] = { pipes.in_write.get(), POLLOUT, 0 };
    }
    const int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (out_index >= 0 && fds[out_index].revents != 0 && !out_sink.drain(pipes.out_read.get())) {
      pipes.out_read.close();
    }
    if (err_index >= 0 && fds[err_index].revents != 0 && !err_sink.drain(pipes.err_read.get())) {
      pipes.err_read.close();
    }
    if (options.max_output_bytes > 0 &&
        (out_sink.used > options.max_output_bytes || err_sink.used > options.max_output_bytes)) {
      end = PumpEnd::too_much_output;
      break;
    }
    if (in_index >= 0 && fds[in_index].revents != 0) {
      const std::string& data = *options.stdin_data;
      const ssize_t n = ::write(pipes.in_write.get(), data.data() + written, data.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      }
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == data.size()) {
        pipes.in_write.close();
      }
    }
  }
  out_sink.finish();
  err_sink.finish();
  pipes.in_write.close();
  return end;
}

// Waits for the child to end until `deadline`, for the pipes can close before the child ends
// (it closed them itself): waitpid's result, or absent once the deadline has passed.
std::optional<pid_t> wait_until(pid_t pid, Clock::time_point deadline, int& status)
{
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0) {
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    ::usleep(2000);
  }
  return done;
}

} // namespace

ProcessResult run_process(const ProcessOptions& options)
{
  ProcessResult result;
  if (options.argv.empty()) {
    result.error = "no program given";
    return result;
  }
  // An argument is a C string for the child: a NUL inside would cut it short and run the
  // program on a different argument than the caller built.
  for (const auto& arg : options.argv) {
    if (arg.find('\0') != std::string::npos) {
      result.error = "an argument holds a NUL byte";
      return result;
    }
  }

  Pipes pipes;
  if (!make_pipe(pipes.out_read, pipes.out_write) || !make_pipe(pipes.err_read, pipes.err_write) ||
      (options.stdin_data && !make_pipe(pipes.in_read, pipes.in_write))) {
    result.error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return result;
  }

  const auto start = Clock::now();
  pid_t pid = -1;
  if (const int rc = spawn(options, pipes, pid); rc != 0) {
    result.error = "cannot start " + options.argv[0] + ": " + std::strerror(rc);
    return result;
  }
  const TrackedChild tracked(pid);
  pipes.out_write.close();
  pipes.err_write.close();
  pipes.in_read.close();

  // Writing to a child that has gone away must not kill us with SIGPIPE: keep the signal
  // blocked on this thread while feeding it and discard one that became pending.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  const bool feeding = options.stdin_data.has_value() && !options.stdin_data->empty();
  if (feeding) {
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    fcntl(pipes.in_write.get(), F_SETFL, fcntl(pipes.in_write.get(), F_GETFL) | O_NONBLOCK);
  } else {
    pipes.in_write.close();
  }
  PumpEnd end = pump(options, pipes, result, start);
  if (feeding) {
    timespec zero{ 0, 0 };
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }

  if (end == PumpEnd::closed && options.timeout.count() > 0) {
    int status = 0;
    const auto done = wait_until(pid, start + options.timeout, status);
    if (!done) {
      end = PumpEnd::timed_out;
    } else if (*done == pid) {
      finish(result, status);
      return result;
    }
  }
  if (end != PumpEnd::closed) {
    kill_group(pid);
    reap(pid);
    result.outcome =
      end == PumpEnd::timed_out ? ProcessResult::Outcome::timed_out : ProcessResult::Outcome::too_much_output;
    return result;
  }
  finish(result, reap(pid));
  return result;
}

void kill_running_children() noexcept
{
  for (auto& slot : g_children) {
    const pid_t pid = slot.load();
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
    }
  }
}

} // namespace zelkor_precommit::util
