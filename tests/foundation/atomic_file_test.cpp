/*
 * Checks that AtomicFile leaves its target alone until commit, and that file and folder modes come
 * out exact under a strict umask. Each test works in its own temporary folder and reads contents
 * and modes back from disk. The umask is process-wide, so a scoped object restores it.
 */
#include "foundation/atomic_file.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using zelkor_precommit::foundation::AtomicFile;
using zelkor_test::read_text;
using zelkor_test::write_text;

namespace {

mode_t permissions_of(const std::filesystem::path& path)
{
  // Zeroed, so a failed stat yields mode 0 rather than garbage.
  struct stat st
  {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Sets the umask for the life of the object.
class ScopedUmask
{
public:
  explicit ScopedUmask(mode_t mask)
    : m_old(::umask(mask))
  {
  }
  ~ScopedUmask() { ::umask(m_old); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
  mode_t m_old;
};

} // namespace

TEST(AtomicFile, LeavesTheTargetAloneUntilCommitted)
{
  const zelkor_test::TempDir dir;
  const auto file = dir.path() / "config.yaml";
  write_text(file, "before\n");
  {
    AtomicFile atomic(file, 0600);
    atomic.write("after\n");
  }
  EXPECT_EQ(read_text(file), "before\n");
  // One entry means the uncommitted write left no temporary file beside config.yaml.
  EXPECT_EQ(
    std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  AtomicFile atomic(file, 0600);
  atomic.write("after\n");
  atomic.commit();
  EXPECT_EQ(read_text(file), "after\n");
}

// The bits asked for, whatever the umask: a private file stays private, a shared one is shared.
TEST(AtomicFile, ModeIsNotSubjectToTheUmask)
{
  const zelkor_test::TempDir dir;
  // Under this mask a plain create with 0644 would end up as 0600.
  const ScopedUmask mask(0077);
  for (const mode_t mode : { 0600, 0644 }) {
    const auto file = dir.path() / ("file" + std::to_string(mode));
    AtomicFile atomic(file, mode);
    atomic.write("x");
    atomic.commit();
    EXPECT_EQ(permissions_of(file), mode);
  }

  // New folders get the mode; one that exists keeps its own.
  std::filesystem::create_directory(dir.path() / "old");
  // Set explicitly, because the umask would have made the folder 0700, the very mode requested
  // below, and hidden a wrong change.
  std::filesystem::permissions(dir.path() / "old", std::filesystem::perms(0755));
  zelkor_precommit::foundation::create_directories(dir.path() / "old" / "a" / "b", 0700);
  EXPECT_EQ(permissions_of(dir.path() / "old"), 0755u);
  EXPECT_EQ(permissions_of(dir.path() / "old" / "a"), 0700u);
  EXPECT_EQ(permissions_of(dir.path() / "old" / "a" / "b"), 0700u);
}
