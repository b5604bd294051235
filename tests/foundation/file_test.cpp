/*
 * Checks the file helpers against real files, links and a pipe in a temporary folder made for each
 * test. Missing input comes back as an empty optional, while other failures arrive as
 * std::system_error, so the tests catch it and compare the errno value it carries. The
 * descriptor-based readers get a descriptor that the test itself opens and closes.
 */
#include "foundation/file.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace foundation = zelkor_precommit::foundation;
using zelkor_test::TempDir;

TEST(File, ReadFileTellsMissingFromUnreadable)
{
  TempDir dir;
  const std::string content(200'000, 'x'); // several reads' worth
  zelkor_test::write_text(dir.path() / "a", content);
  EXPECT_EQ(foundation::read_file(dir.path() / "a"), content);
  EXPECT_EQ(foundation::read_file(dir.path() / "missing"), std::nullopt);
  try {
    foundation::read_file(dir.path()); // a folder opens, but does not read
    FAIL() << "no error for a folder";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EISDIR);
  }
}

TEST(File, ReadAllStopsPastItsLimit)
{
  TempDir dir;
  zelkor_test::write_text(dir.path() / "a", std::string(100, 'x'));
  // The file holds 100 bytes, so limit 100 is just enough and 99 is one too few. Each branch also
  // asserts which limit it belongs to, so a throw at 100 fails as surely as a silent success at
  // 99.
  for (const std::size_t limit : { 100u, 99u }) {
    SCOPED_TRACE(limit);
    const int fd = ::open((dir.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    try {
      EXPECT_EQ(foundation::read_all(fd, limit).size(), 100u);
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
  // Path comparison is lexical, so the expected value keeps the ".." of the first link's target: a
  // relative target is joined to the folder of its link and not normalised.
  EXPECT_EQ(foundation::resolve_symlinks(root / "home" / "config.yaml"),
            root / "home" / "../dotfiles/zelkor" / "config.yaml");
  EXPECT_EQ(foundation::resolve_symlinks(root / "dotfiles" / "zelkor" / "config.yaml"),
            root / "dotfiles" / "zelkor" / "config.yaml");
  // A dangling link names the file it would create; a missing path is itself.
  std::filesystem::create_symlink(root / "later.yaml", root / "dangling");
  EXPECT_EQ(foundation::resolve_symlinks(root / "dangling"), root / "later.yaml");
  EXPECT_EQ(foundation::resolve_symlinks(root / "missing"), root / "missing");
  // The link names itself, so following it never reaches a file; ELOOP shows that the walk gives
  // up.
  std::filesystem::create_symlink("loop", root / "loop");
  try {
    foundation::resolve_symlinks(root / "loop");
    FAIL() << "no error for a loop";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ELOOP);
  }
}

namespace {

// Steps of 7 modulo 26 give a, h, o, v, c and so on, visiting all 26 letters before repeating. A
// chunk lost or misplaced by 4096 bytes shifts the pattern by 14 and shows up in the comparison.
std::string pattern(std::size_t size)
{
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>('a' + i * 7 % 26);
  }
  return text;
}

} // namespace

// The state diff reads two large files through one buffer and parses them in place.
TEST(File, ReadAllIntoReusesItsBufferAndLeavesSpareCapacity)
{
  const TempDir dir;
  const std::string large = pattern(300000);
  zelkor_test::write_text(dir.path() / "large", large);
  zelkor_test::write_text(dir.path() / "small", "{}");

  std::string text = "left over";
  // The order matters: "small" first has to replace longer leftover text, "large" has to grow the
  // buffer, and the last "small" must leave nothing of the 300000 bytes before it.
  for (const char* name : { "small", "large", "small" }) {
    SCOPED_TRACE(name);
    const int fd = ::open((dir.path() / name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    foundation::read_all_into(fd, text, 64);
    ::close(fd);
    EXPECT_EQ(text, std::string(name) == "large" ? large : "{}");
    EXPECT_GE(text.capacity(), text.size() + 64);
  }

  // A pipe has no known size: the buffer grows as the text arrives.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The text is larger than a pipe's usual buffer, so writing has to run beside the reading. The
  // writer closes its end when done, since the reader sees the end of the text only then.
  std::thread writer([&] {
    for (std::size_t at = 0; at < large.size();) {
      const ssize_t wrote =
        ::write(ends[1], large.data() + at, std::min<std::size_t>(4096, large.size() - at));
      ASSERT_GT(wrote, 0);
      at += static_cast<std::size_t>(wrote);
    }
    ::close(ends[1]);
  });
  // Reading comes before the join: joined first, the writer would stay blocked on a full pipe.
  foundation::read_all_into(ends[0], text, 64);
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(text, large);
  EXPECT_GE(text.capacity(), text.size() + 64);
}
