#include "host/interrupt.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace zelkor_precommit::interrupt {

namespace {

volatile std::sig_atomic_t g_requested = 0;
std::atomic<int> g_write_fd{ -1 };
int g_read_fd = -1;
struct sigaction g_previous
{};

extern "C" void on_sigint(int)
{
  const int saved_errno = errno;
  g_requested = 1;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already wakes every waiter; the result does not matter.
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

} // namespace

Guard::Guard()
{
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot create the interrupt pipe");
  }
  g_read_fd = fds[0];
  g_write_fd.store(fds[1]);
  g_requested = 0;
  struct sigaction action
  {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call in progress returns EINTR and notices the flag.
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, &g_previous);
}

Guard::~Guard()
{
  ::sigaction(SIGINT, &g_previous, nullptr);
  const int write_fd = g_write_fd.exchange(-1);
  ::close(write_fd);
  ::close(g_read_fd);
  g_read_fd = -1;
  g_requested = 0;
}

bool requested() noexcept
{
  return g_requested != 0;
}

int wake_fd() noexcept
{
  return g_read_fd;
}

void throw_if_requested()
{
  if (requested()) {
    throw Interrupted();
  }
}

void sleep_for(std::chrono::milliseconds duration)
{
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + duration;
  for (;;) {
    throw_if_requested();
    // Rounded up: a truncated remainder would end the pause up to a millisecond early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return;
    }
    // Without a Guard there is nothing to watch but the clock; poll() on no descriptor sleeps.
    pollfd pfd{ g_read_fd, POLLIN, 0 };
    const int slice = static_cast<int>(std::min<long long>(left.count(), 1000));
    ::poll(g_read_fd >= 0 ? &pfd : nullptr, g_read_fd >= 0 ? 1 : 0, slice);
  }
}

} // namespace zelkor_precommit::interrupt
