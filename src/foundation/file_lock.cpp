#include "foundation/file_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zelkor_precommit::foundation {

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait)
{
  // O_NONBLOCK: a FIFO put in the lock file's place must not stall the open.
  m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (m_fd < 0) {
    throw std::system_error(errno, std::generic_category());
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  // Polled rather than blocking, so that a holder that never lets go costs `wait`, not forever.
  while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if ((error != EWOULDBLOCK && error != EINTR) || Clock::now() >= deadline) {
      ::close(m_fd);
      throw std::system_error(error, std::generic_category());
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

FileLock::~FileLock()
{
  // Closing the only descriptor of the open file releases the lock.
  ::close(m_fd);
}

} // namespace zelkor_precommit::foundation
