#include "host/whole_text.hpp"

#include "host/util/huge_pages.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zelkor_precommit {

void read_whole_text(int fd, std::string& text, std::size_t spare)
{
  std::size_t expected = 0;
  struct stat status = {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && status.st_size > at) {
      expected = static_cast<std::size_t>(status.st_size - at);
    }
  }
  // One byte of room beyond the expected end, so that the read that finds the end of file needs
  // no growth; capacity for a somewhat larger next text, as untouched memory costs nothing.
  const std::size_t size = std::max<std::size_t>(expected + 1, 1 << 16) + spare;
  if (text.capacity() < size) {
    text.clear();
    text.reserve(size + size / 8);
    util::advise_huge_pages(text.data(), text.capacity());
  }
  text.resize(size);
  std::size_t used = 0;
  for (;;) {
    if (text.size() - used == spare) {
      text.resize(2 * text.size());
    }
    const ssize_t got = ::read(fd, text.data() + used, text.size() - used - spare);
    if (got > 0) {
      used += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category());
    }
  }
  text.resize(used);
}

} // namespace zelkor_precommit
