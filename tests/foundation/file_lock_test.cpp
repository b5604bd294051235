// The settings lock: exclusive between holders (open descriptions, so two in one process count
// as two), released when its holder ends however it ends, and never taken through a link.

#include "foundation/file_lock.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

using zelkor_precommit::foundation::FileLock;
using namespace std::chrono_literals;

namespace {

// The errno of a lock that could not be taken in `wait`, 0 when it was taken.
int lock_error(const std::filesystem::path& path, std::chrono::milliseconds wait)
{
  try {
    FileLock lock(path, wait);
    return 0;
  } catch (const std::system_error& e) {
    return e.code().value();
  }
}

} // namespace

TEST(FileLock, OneHolderAtATimeUntilItLetsGo)
{
  zelkor_test::TempDir dir;
  const auto path = dir.path() / "config.yaml.lock";
  {
    FileLock held(path, 0ms);
    struct stat st
    {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock_error(path, 50ms), EWOULDBLOCK);
    // The whole wait is spent trying, not given up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  }
  EXPECT_EQ(lock_error(path, 0ms), 0);

  // A holder that lets go during the wait hands the lock over.
  auto held = std::make_unique<FileLock>(path, 0ms);
  std::thread release([&] {
    std::this_thread::sleep_for(30ms);
    held.reset();
  });
  EXPECT_EQ(lock_error(path, 10s), 0);
  release.join();
}

TEST(FileLock, AKilledHolderLeavesItFree)
{
  zelkor_test::TempDir dir;
  const auto path = dir.path() / "lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock lock(path, 0ms);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(lock_error(path, 0ms), EWOULDBLOCK);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(lock_error(path, 0ms), 0);
}

TEST(FileLock, NeitherThroughALinkNorStalledByAFifo)
{
  zelkor_test::TempDir dir;
  const auto target = dir.path() / "target";
  const auto link = dir.path() / "link";
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(lock_error(link, 0ms), ELOOP);
  EXPECT_FALSE(std::filesystem::exists(target));

  // A FIFO in the lock file's place opens at once (no writer is waited for) and locks.
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(lock_error(fifo, 0ms), 0);

  EXPECT_EQ(lock_error(dir.path() / "no-such-folder" / "lock", 0ms), ENOENT);
}
