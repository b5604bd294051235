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
  for (const std::size_t limit : { 100u, 99u }) {
    SCOPED_TRACE(limit);
    const int fd = ::open((dir.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    try {
      EXPECT_EQ(util::read_all(fd, limit).size(), 100u);
      EXPECT_EQ(limit, 100u);
    } catch (const std::system_error& e) {
      EXPECT_EQ(limit, 99u);
      EXPECT_EQ(e.code().value(), EFBIG);
    }
    ::close(fd);
  }
}
