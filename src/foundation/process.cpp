#include "foundation/process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <span>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelkor_precommit::foundation {

namespace {

using Clock = std::chrono::steady_clock;

// Children being waited for, one slot each; read from a signal handler, so lock-free atomics.
constexpr std::size_t k_child_slots = 64;
std::atomic<pid_t> g_children[k_child_slots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Starts in progress, and the status of an end of the process that waits for them (0: none).
std::atomic<int> g_starting{ 0 };
std::atomic<int> g_end_status{ 0 };

[[noreturn]] void end_now(int status) noexcept
{
  kill_running_children();
  ::_exit(status);
}

// Held from just before a child is started until it is listed for kill_running_children, which
// could not see it in between: an end_process meanwhile is left to the last start to finish.
// The atomics are sequentially consistent, so either the end sees a start in progress or the
// start sees the end.
class StartWindow
{
public:
  StartWindow()
  {
    g_starting.fetch_add(1);
    if (const int status = g_end_status.load(); status != 0) {
      // The process is ending: nothing more is started.
      if (g_starting.fetch_sub(1) == 1) {
        end_now(status);
      }
      for (;;) {
        ::pause();
      }
    }
  }
  ~StartWindow()
  {
    if (g_starting.fetch_sub(1) == 1) {
      if (const int status = g_end_status.load(); status != 0) {
        end_now(status);
      }
    }
  }
  StartWindow(const StartWindow&) = delete;
  StartWindow& operator=(const StartWindow&) = delete;
};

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

// Where the pump reads one output stream to: it reads into room() and reports with take() how
// many of those bytes it keeps.
class OutputTarget
{
public:
  virtual ~OutputTarget() = default;
  // Room for the next read; never empty.
  virtual std::span<char> room() = 0;
  // The first `n` bytes of room() hold output; false ends the read.
  virtual bool take(std::size_t n) = 0;
};

// Keeps one stream whole. While the child writes, bytes go into blocks that are never moved,
// copied or zero-filled (a reader that falls behind leaves the child stalled on a full pipe);
// once, at the end, they are joined into a string of exactly their size.
class Collector final : public OutputTarget
{
public:
  std::span<char> room() override
  {
    if (m_blocks.empty() || m_blocks.back().used == m_blocks.back().size) {
      // As large as everything so far, within bounds: a short answer takes one small block, a
      // large output few blocks.
      const std::size_t size = std::clamp(m_total, k_first_block, k_largest_block);
      m_blocks.push_back({ std::make_unique_for_overwrite<char[]>(size), size, 0 });
    }
    Block& block = m_blocks.back();
    return { block.data.get() + block.used, block.size - block.used };
  }

  bool take(std::size_t n) override
  {
    m_blocks.back().used += n;
    m_total += n;
    return true;
  }

  // Everything kept, in a string that owns no more than its bytes; each block is freed as soon
  // as it is copied.
  std::string join()
  {
    std::string text;
    text.reserve(m_total);
    for (Block& block : m_blocks) {
      text.append(block.data.get(), block.used);
      block.data.reset();
    }
    m_blocks.clear();
    m_total = 0;
    return text;
  }

private:
  static constexpr std::size_t k_first_block = 16 * 1024;
  static constexpr std::size_t k_largest_block = 8 * 1024 * 1024;

  struct Block
  {
    std::unique_ptr<char[]> data;
    std::size_t size;
    std::size_t used;
  };
  std::vector<Block> m_blocks;
  std::size_t m_total = 0;
};

// Hands one stream to a sink through a single buffer, reused for every read. The buffer doubles
// while reads fill it, up to a bound, so that a short answer costs a small one.
class SinkTarget final : public OutputTarget
{
public:
  explicit SinkTarget(const OutputSink& sink)
    : m_sink(sink)
  {
  }

  std::span<char> room() override
  {
    if (!m_buffer) {
      m_buffer = std::make_unique_for_overwrite<char[]>(m_size);
    }
    return { m_buffer.get(), m_size };
  }

  bool take(std::size_t n) override
  {
    const bool more = m_sink(std::string_view(m_buffer.get(), n));
    if (n == m_size && m_size < k_largest_buffer) {
      m_size *= 2;
      m_buffer.reset();
    }
    return more;
  }

private:
  static constexpr std::size_t k_first_buffer = 16 * 1024;
  static constexpr std::size_t k_largest_buffer = 256 * 1024;

  const OutputSink& m_sink;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_size = k_first_buffer;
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
  stopped_by_sink, // the sink of standard output ended the read
};

// Milliseconds for poll to wait until `deadline`, rounded up so that it never wakes early;
// absent once the deadline has passed.
std::optional<int> poll_timeout(Clock::time_point deadline)
{
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    return std::nullopt;
  }
  return static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000));
}

// One output pipe and where its bytes go.
struct Stream
{
  Fd& fd;
  OutputTarget& target;
  std::size_t kept = 0;
};

// Reads what is available on `stream` into its target, keeping nothing past `limit` (0: none);
// closes the pipe at its end. Says why the pump must stop, if it must.
std::optional<PumpEnd> read_stream(Stream& stream, std::size_t limit)
{
  const std::span<char> room = stream.target.room();
  // One byte past the limit is enough to tell that the child went past it.
  const std::size_t want = limit > 0 ? std::min(room.size(), limit + 1 - stream.kept) : room.size();
  ssize_t n;
  do {
    n = ::read(stream.fd.get(), room.data(), want);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      stream.fd.close();
    }
    return std::nullopt;
  }
  const bool over = limit > 0 && stream.kept + static_cast<std::size_t>(n) > limit;
  const std::size_t keep = over ? limit - stream.kept : static_cast<std::size_t>(n);
  stream.kept += keep;
  if (keep > 0 && !stream.target.take(keep)) {
    return PumpEnd::stopped_by_sink;
  }
  if (over) {
    return PumpEnd::too_much_output;
  }
  return std::nullopt;
}

// Feeds standard input and reads both output streams into their targets until the pipes close,
// the time-out passes, the output grows too large or a target ends the read.
PumpEnd pump(const ProcessOptions& options,
             Pipes& pipes,
             OutputTarget& out_target,
             OutputTarget& err_target,
             Clock::time_point start)
{
  std::size_t written = 0;
  // A larger pipe means fewer wake-ups for outputs of hundreds of MB; the default is fine too.
  fcntl(pipes.out_read.get(), F_SETPIPE_SZ, 1024 * 1024);
  Stream out{ pipes.out_read, out_target };
  Stream err{ pipes.err_read, err_target };
  PumpEnd end = PumpEnd::closed;
  while (out.fd.valid() || err.fd.valid()) {
    int wait_ms = -1;
    if (options.timeout.count() > 0) {
      const auto left = poll_timeout(start + options.timeout);
      if (!left) {
        end = PumpEnd::timed_out;
        break;
      }
      wait_ms = *left;
    }
    pollfd fds[3];
    nfds_t count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out.fd.valid()) {
      out_index = static_cast<int>(count);
      fds[count++] = { out.fd.get(), POLLIN, 0 };
    }
    if (err.fd.valid()) {
      err_index = static_cast<int>(count);
      fds[count++] = { err.fd.get(), POLLIN, 0 };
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
    std::optional<PumpEnd> stop;
    if (out_index >= 0 && fds[out_index].revents != 0) {
      stop = read_stream(out, options.max_output_bytes);
    }
    if (!stop && err_index >= 0 && fds[err_index].revents != 0) {
      stop = read_stream(err, options.max_output_bytes);
    }
    if (stop) {
      end = *stop;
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
  pipes.in_write.close();
  return end;
}

// A descriptor that becomes readable when child `pid` ends, or -1 where the kernel has none.
int open_pidfd(pid_t pid) noexcept
{
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits for the child to end until `deadline`, for the pipes can close before the child ends
// (it closed them itself): waitpid's result, or absent once the deadline has passed. Sleeps on a
// pidfd, so the child is reaped the moment it ends; only a kernel without pidfds is polled.
std::optional<pid_t> wait_until(pid_t pid, Clock::time_point deadline, int& status)
{
  Fd pidfd;
  bool pidfd_tried = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done != 0) {
      return done;
    }
    const auto left = poll_timeout(deadline);
    if (!left) {
      return std::nullopt;
    }
    if (!pidfd_tried) {
      pidfd = Fd(open_pidfd(pid));
      pidfd_tried = true;
    }
    if (pidfd.valid()) {
      pollfd ended{ pidfd.get(), POLLIN, 0 };
      ::poll(&ended, 1, *left);
    } else {
      ::usleep(2000);
    }
  }
}

// A started child until it is reaped: listed for kill_running_children, and killed (with its
// group) and reaped should the run end in any other way, an exception from a sink included.
class RunningChild
{
public:
  explicit RunningChild(pid_t pid)
    : m_pid(pid)
    , m_tracked(pid)
  {
  }
  ~RunningChild()
  {
    if (!m_reaped) {
      kill_and_reap();
    }
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  // Waits for the end of the child however long it takes: its status, or -1.
  int reap()
  {
    m_reaped = true;
    return foundation::reap(m_pid);
  }
  // The caller reaped it (or found it gone).
  void reaped() { m_reaped = true; }
  void kill_and_reap()
  {
    kill_group(m_pid);
    reap();
  }

private:
  pid_t m_pid;
  TrackedChild m_tracked;
  bool m_reaped = false;
};

// Writing to a child that has gone away must not kill us with SIGPIPE: the signal stays blocked
// on this thread while the child is fed, and one that became pending is discarded.
class BlockedSigpipe
{
public:
  BlockedSigpipe()
  {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old_mask);
  }
  ~BlockedSigpipe()
  {
    timespec zero{ 0, 0 };
    while (sigtimedwait(&m_pipe, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
  }
  BlockedSigpipe(const BlockedSigpipe&) = delete;
  BlockedSigpipe& operator=(const BlockedSigpipe&) = delete;

private:
  sigset_t m_pipe;
  sigset_t m_old_mask;
};

// Why `options` cannot run, if it cannot.
std::optional<std::string> check_arguments(const ProcessOptions& options)
{
  if (options.argv.empty()) {
    return "no program given";
  }
  // An argument is a C string for the child: a NUL inside would cut it short and run the
  // program on a different argument than the caller built.
  for (const auto& arg : options.argv) {
    if (arg.find('\0') != std::string::npos) {
      return "an argument holds a NUL byte";
    }
  }
  return std::nullopt;
}

ProcessResult::Outcome outcome_of(PumpEnd end)
{
  switch (end) {
    case PumpEnd::timed_out:
      return ProcessResult::Outcome::timed_out;
    case PumpEnd::too_much_output:
      return ProcessResult::Outcome::too_much_output;
    case PumpEnd::stopped_by_sink:
      return ProcessResult::Outcome::stopped_by_sink;
    case PumpEnd::closed:
      break;
  }
  return ProcessResult::Outcome::exited;
}

// The one run of a child behind both forms: standard output into `out`, standard error kept.
ProcessResult run(const ProcessOptions& options, OutputTarget& out)
{
  ProcessResult result;
  if (auto problem = check_arguments(options)) {
    result.error = std::move(*problem);
    return result;
  }

  Pipes pipes;
  if (!make_pipe(pipes.out_read, pipes.out_write) || !make_pipe(pipes.err_read, pipes.err_write) ||
      (options.stdin_data && !make_pipe(pipes.in_read, pipes.in_write))) {
    result.error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return result;
  }

  const auto start = Clock::now();
  pid_t pid = -1;
  std::optional<StartWindow> window(std::in_place);
  if (const int rc = spawn(options, pipes, pid); rc != 0) {
    result.error = "cannot start " + options.argv[0] + ": " + std::strerror(rc);
    return result;
  }
  RunningChild child(pid);
  window.reset();
  pipes.out_write.close();
  pipes.err_write.close();
  pipes.in_read.close();

  std::optional<BlockedSigpipe> sigpipe;
  if (options.stdin_data.has_value() && !options.stdin_data->empty()) {
    sigpipe.emplace();
    fcntl(pipes.in_write.get(), F_SETFL, fcntl(pipes.in_write.get(), F_GETFL) | O_NONBLOCK);
  } else {
    pipes.in_write.close();
  }
  Collector err;
  PumpEnd end = pump(options, pipes, out, err, start);
  sigpipe.reset();
  result.err = err.join();

  if (end == PumpEnd::closed) {
    if (options.timeout.count() == 0) {
      finish(result, child.reap());
      return result;
    }
    int status = 0;
    if (const auto done = wait_until(pid, start + options.timeout, status)) {
      child.reaped();
      finish(result, *done == pid ? status : -1);
      return result;
    }
    end = PumpEnd::timed_out;
  }
  child.kill_and_reap();
  result.outcome = outcome_of(end);
  return result;
}

} // namespace

struct ChildSession::Child
{
  Pipes pipes;
  std::optional<RunningChild> process;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(k_buffer_size);

  static constexpr std::size_t k_buffer_size = 256 * 1024;
};

ChildSession::ChildSession(const ProcessOptions& options)
{
  if (auto problem = check_arguments(options)) {
    m_error = std::move(*problem);
    return;
  }
  auto child = std::make_unique<Child>();
  Pipes& pipes = child->pipes;
  if (!make_pipe(pipes.out_read, pipes.out_write) || !make_pipe(pipes.err_read, pipes.err_write) ||
      !make_pipe(pipes.in_read, pipes.in_write)) {
    m_error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return;
  }
  ProcessOptions with_input = options;
  with_input.stdin_data = std::string();
  pid_t pid = -1;
  std::optional<StartWindow> window(std::in_place);
  if (const int rc = spawn(with_input, pipes, pid); rc != 0) {
    m_error = "cannot start " + options.argv[0] + ": " + std::strerror(rc);
    return;
  }
  child->process.emplace(pid);
  window.reset();
  pipes.out_write.close();
  pipes.err_write.close();
  pipes.in_read.close();
  fcntl(pipes.in_write.get(), F_SETFL, fcntl(pipes.in_write.get(), F_GETFL) | O_NONBLOCK);
  fcntl(pipes.out_read.get(), F_SETPIPE_SZ, 1024 * 1024);
  m_child = std::move(child);
}

ChildSession::~ChildSession() = default;

ChildSession::Result ChildSession::exchange(std::string_view request,
                                            std::chrono::milliseconds timeout,
                                            const OutputSink& sink)
{
  if (!m_child) {
    return Result::failed;
  }
  // Whatever ends the exchange but the sink's end of the answer ends the child too: it may be
  // half way through an answer nobody reads.
  struct EndUnlessDone
  {
    std::unique_ptr<Child>& child;
    bool done = false;
    ~EndUnlessDone()
    {
      if (!done) {
        child.reset();
      }
    }
  } end{ m_child };

  Pipes& pipes = m_child->pipes;
  const auto deadline = Clock::now() + timeout;
  const BlockedSigpipe sigpipe;
  std::size_t written = 0;
  for (;;) {
    const auto wait_ms = poll_timeout(deadline);
    if (!wait_ms) {
      return Result::timed_out;
    }
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = { pipes.out_read.get(), POLLIN, 0 };
    const int err_index = pipes.err_read.valid() ? static_cast<int>(count) : -1;
    if (pipes.err_read.valid()) {
      fds[count++] = { pipes.err_read.get(), POLLIN, 0 };
    }
    const int in_index = written < request.size() ? static_cast<int>(count) : -1;
    if (in_index >= 0) {
      fds[count++] = { pipes.in_write.get(), POLLOUT, 0 };
    }
    if (::poll(fds, count, *wait_ms) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Result::failed;
    }
    if (err_index >= 0 && fds[err_index].revents != 0) {
      char dropped[4096];
      const ssize_t n = ::read(pipes.err_read.get(), dropped, sizeof dropped);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        pipes.err_read.close();
      }
    }
    if (in_index >= 0 && fds[in_index].revents != 0) {
      const ssize_t n = ::write(pipes.in_write.get(), request.data() + written, request.size() - written);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return Result::ended;
      }
      written += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(pipes.out_read.get(), m_child->buffer.get(), Child::k_buffer_size);
      if (n == 0) {
        return Result::ended;
      }
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          continue;
        }
        return Result::failed;
      }
      if (!sink(std::string_view(m_child->buffer.get(), static_cast<std::size_t>(n)))) {
        end.done = true;
        return Result::done;
      }
    }
  }
}

ProcessResult run_process(const ProcessOptions& options)
{
  Collector out;
  ProcessResult result = run(options, out);
  result.out = out.join();
  return result;
}

ProcessResult run_process_streaming(const ProcessOptions& options, const OutputSink& sink)
{
  SinkTarget out(sink);
  return run(options, out);
}

void end_process(int status) noexcept
{
  g_end_status.store(status);
  if (g_starting.load() == 0) {
    end_now(status);
  }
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

} // namespace zelkor_precommit::foundation
