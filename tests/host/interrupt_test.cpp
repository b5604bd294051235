// Ctrl+C under an interrupt::Guard, in-process: the flag, the wake descriptor, the interruptible
// sleep, and the previous handling restored after it.

#include "host/interrupt.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

namespace interrupt = zelkor_precommit::interrupt;
using namespace std::chrono_literals;

namespace {

volatile std::sig_atomic_t g_own_handler_calls = 0;

extern "C" void count_sigint(int)
{
  g_own_handler_calls = g_own_handler_calls + 1;
}

bool readable(int fd)
{
  pollfd pfd{ fd, POLLIN, 0 };
  return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) != 0;
}

} // namespace

TEST(Interrupt, SigintUnderAGuardRaisesTheFlagAndWakesWaiters)
{
  struct sigaction own
  {};
  own.sa_handler = count_sigint;
  sigemptyset(&own.sa_mask);
  struct sigaction before
  {};
  ASSERT_EQ(::sigaction(SIGINT, &own, &before), 0);
  g_own_handler_calls = 0;
  {
    interrupt::Guard guard;
    EXPECT_FALSE(interrupt::requested());
    ASSERT_GE(interrupt::wake_fd(), 0);
    EXPECT_FALSE(readable(interrupt::wake_fd()));
    EXPECT_NO_THROW(interrupt::throw_if_requested());

    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(interrupt::requested());
    EXPECT_TRUE(readable(interrupt::wake_fd()));
    EXPECT_THROW(interrupt::throw_if_requested(), interrupt::Interrupted);
    EXPECT_THROW(interrupt::sleep_for(0ms), interrupt::Interrupted);
    EXPECT_EQ(g_own_handler_calls, 0);
  }
  // The handler that was there comes back, and the flag is gone with the Guard.
  EXPECT_FALSE(interrupt::requested());
  EXPECT_EQ(interrupt::wake_fd(), -1);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_EQ(g_own_handler_calls, 1);
  ::sigaction(SIGINT, &before, nullptr);

  // A new Guard starts with no request.
  interrupt::Guard again;
  EXPECT_FALSE(interrupt::requested());
}

TEST(Interrupt, SleepEndsOnTimeOrAtOnceOnCtrlC)
{
  using Clock = std::chrono::steady_clock;
  // Without a Guard, and with one that sees nothing: the whole pause, never less.
  for (const bool guarded : { false, true }) {
    SCOPED_TRACE(guarded ? "guarded" : "no guard");
    std::optional<interrupt::Guard> guard;
    if (guarded) {
      guard.emplace();
    }
    const auto start = Clock::now();
    interrupt::sleep_for(30ms);
    EXPECT_GE(Clock::now() - start, 30ms);
  }

  // The longest pause a service could ask for, ended by a signal from another thread.
  interrupt::Guard guard;
  const pthread_t main_thread = ::pthread_self();
  std::thread sender([main_thread] {
    std::this_thread::sleep_for(50ms);
    ::pthread_kill(main_thread, SIGINT);
  });
  const auto start = Clock::now();
  EXPECT_THROW(interrupt::sleep_for(std::chrono::milliseconds::max()), interrupt::Interrupted);
  sender.join();
  EXPECT_LT(Clock::now() - start, 10s);
}
