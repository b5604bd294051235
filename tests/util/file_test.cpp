/*
 * Checks the file helpers against real files and links: reading by path, reading an open
 * descriptor up to a limit, and resolving links. Each test makes its own TempDir, so the tests
 * share no files and can run in any order. Errors are expected as std::system_error with the errno
 * value in its code, while a missing file is an empty result, not an error.
 */
#include "support/temp_dir.hpp"
#include "util/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace util = zelkor_precommit::util;
using zelkor_test::TempDir;

TEST(File, ReadFileTellsMissingFromUnreadable)
{
  TempDir dir;
  const std::string content(200'000, 'x'); // several reads' worth
  zelkor_test::write_text(dir.path() / "a", content);
  EXPECT_EQ(util::read_file(dir.path() / "a"), content);
  EXPECT_EQ(util::read_file(dir.path() / "missing"), std::nullopt);
  try {
    util::read_file(dir.path()); // a folder opens, but does not read
    FAIL() << "no error for a folder";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EISDIR);
  }
}

TEST(File, ReadAllStopsPastItsLimit)
{
  TempDir dir;
  zelkor_test::write_text(dir.path() / "a", std::string(100, 'x'));
  // Both sides of the limit for a 100-byte file: 100 still returns everything, 99 must throw EFBIG
  // and not return a shortened text.
  for (const std::size_t limit : { 100u, 99u }) {
    SCOPED_TRACE(limit);
    const int fd = ::open((dir.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    try {
      EXPECT_EQ(util::read_all(fd, limit).size(), 100u);
      // Reached only when nothing was thrown, so it fails the pass with limit 99 if the excess
      // goes unnoticed.
      EXPECT_EQ(limit, 100u);
    } catch (const std::system_error& e) {
      EXPECT_EQ(limit, 99u);
      EXPECT_EQ(e.code().value(), EFBIG);
    }
    ::close(fd);
  }
}

TEST(File, ResolveSymlinksFollowsTheLastComponentOnly)
{
  TempDir dir;
  const auto& root = dir.path();
  std::filesystem::create_directories(root / "dotfiles" / "zelkor");
  std::filesystem::create_directories(root / "home");
  zelkor_test::write_text(root / "dotfiles" / "zelkor" / "config.yaml", "a: 1\n");
  // A relative link, to a relative link, to the file.
  std::filesystem::create_symlink("../dotfiles/zelkor/link2.yaml", root / "home" / "config.yaml");
  std::filesystem::create_symlink("config.yaml", root / "dotfiles" / "zelkor" / "link2.yaml");
  // Each relative target is joined to the folder of the link that holds it. The `..` stays in the
  // expected value because paths compare element by element, not by the file they lead to.
  EXPECT_EQ(util::resolve_symlinks(root / "home" / "config.yaml"),
            root / "home" / "../dotfiles/zelkor" / "config.yaml");
  EXPECT_EQ(util::resolve_symlinks(root / "dotfiles" / "zelkor" / "config.yaml"),
            root / "dotfiles" / "zelkor" / "config.yaml");
  // A dangling link names the file it would create; a missing path is itself.
  std::filesystem::create_symlink(root / "later.yaml", root / "dangling");
  EXPECT_EQ(util::resolve_symlinks(root / "dangling"), root / "later.yaml");
  EXPECT_EQ(util::resolve_symlinks(root / "missing"), root / "missing");
  std::filesystem::create_symlink("loop", root / "loop");
  try {
    util::resolve_symlinks(root / "loop");
    FAIL() << "no error for a loop";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ELOOP);
  }
}
