/*
 * Checks that one call to read_whole_text takes a descriptor to its end, replaces whatever the
 * string held and leaves at least the asked spare capacity. Files, a pipe and a failing read are
 * covered. The caller opens and closes each descriptor.
 */
#include "host/whole_text.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

using zelkor_precommit::read_whole_text;

namespace {

std::string pattern(std::size_t size)
{
  std::string text(size, '\0');
  // Since 7 and 26 share no factor, the text runs through all 26 letters before repeating (a, h,
  // o, v, c, ...), so a lost or shifted block shows up in the comparison.
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>('a' + i * 7 % 26);
  }
  return text;
}

} // namespace

TEST(ReadWholeText, FilesAndPipesWholeWithSpareCapacity)
{
  const zelkor_test::TempDir dir;
  const std::string large = pattern(300000);
  zelkor_test::write_text(dir.path() / "large", large);
  zelkor_test::write_text(dir.path() / "small", "{}");

  // One string serves all the reads, so a short text must also replace a longer one.
  std::string text = "left over";
  for (const char* name : { "small", "large", "small" }) {
    SCOPED_TRACE(name);
    const int fd = ::open((dir.path() / name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    read_whole_text(fd, text, 64);
    ::close(fd);
    EXPECT_EQ(text, std::string(name) == "large" ? large : "{}");
    EXPECT_GE(text.capacity(), text.size() + 64);
  }

  // A pipe has no known size: the buffer grows as the text arrives.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The writer needs its own thread: 300000 bytes can overfill a pipe, and write would then block
  // until someone reads.
  std::thread writer([&] {
    for (std::size_t at = 0; at < large.size();) {
      const ssize_t wrote =
        ::write(ends[1], large.data() + at, std::min<std::size_t>(4096, large.size() - at));
      ASSERT_GT(wrote, 0);
      at += static_cast<std::size_t>(wrote);
    }
    ::close(ends[1]);
  });
  read_whole_text(ends[0], text, 64);
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(text, large);
  EXPECT_GE(text.capacity(), text.size() + 64);
}

TEST(ReadWholeText, AFailedReadThrowsItsErrno)
{
  const zelkor_test::TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string text;
  try {
    read_whole_text(fd, text, 64);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EISDIR);
  }
  ::close(fd);
}
