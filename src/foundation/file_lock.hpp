#pragma once

#include <chrono>
#include <filesystem>

namespace zelkor_precommit::foundation {

// An exclusive lock on a lock file (flock), created with mode 0600 when missing and never
// followed through a link. The kernel releases it when the process ends, however it ends, so a
// killed holder never leaves it taken. Held until destruction.
class FileLock
{
public:
  // Waits up to `wait` for the lock. Throws std::system_error: the open's errno, or EWOULDBLOCK
  // when another holder kept it for the whole wait.
  FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

private:
  int m_fd = -1;
};

} // namespace zelkor_precommit::foundation
