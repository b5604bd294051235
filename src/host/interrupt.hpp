#pragma once

#include <chrono>
#include <exception>

namespace zelkor_precommit::interrupt {

// The user pressed Ctrl+C while a Guard was in place. Not a runtime error on purpose: handlers
// of the client's errors must not take an interrupt for a failed connection.
class Interrupted : public std::exception
{
public:
  const char* what() const noexcept override { return "interrupted"; }
};

// While a Guard lives, SIGINT no longer ends the process: it raises a flag and wakes every
// wait below, which then throw Interrupted. The previous handling comes back on destruction.
// One Guard at a time, on the main thread.
class Guard
{
public:
  Guard();
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// True once SIGINT arrived under the current Guard.
bool requested() noexcept;

// A descriptor that turns readable when SIGINT arrives under the current Guard, -1 without one.
// Waits poll it beside their own descriptors so that an interrupt ends them at once.
int wake_fd() noexcept;

// Throws Interrupted when requested().
void throw_if_requested();

// Sleeps for `duration`, or throws Interrupted as soon as SIGINT arrives under a Guard.
void sleep_for(std::chrono::milliseconds duration);

} // namespace zelkor_precommit::interrupt
