/*
 * Wraps raw descriptor calls so that callers get whole results or an exception. read_file() opens
 * a path and goes through read_all() to read_all_into(), which sizes the buffer and runs the read
 * loop; write_all() is the matching loop for output. Only read_file() owns its descriptor, and it
 * closes it on success and on failure.
 */
#include "foundation/file.hpp"

#include "foundation/huge_pages.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zelkor_precommit::foundation {

std::string read_all(int fd, std::size_t max_bytes)
{
  std::string text;
  read_all_into(fd, text, 0, max_bytes);
  return text;
}

void read_all_into(int fd, std::string& text, std::size_t spare, std::size_t max_bytes)
{
  std::size_t expected = 0;
  struct stat status = {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // Counts from the current offset, since the descriptor may already be partly read.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && status.st_size > at) {
      expected = static_cast<std::size_t>(status.st_size - at);
    }
  }
  if (max_bytes > 0) {
    expected = std::min(expected, max_bytes);
  }
  // One byte of room beyond the expected end, so that the read that finds the end of file needs
  // no growth.
  const std::size_t size = std::max<std::size_t>(expected + 1, 4096) + spare;
  if (text.capacity() < size) {
    // Emptied first, so that growing does not copy text about to be replaced.
    text.clear();
    // Room for a somewhat larger next text too: untouched capacity costs nothing.
    text.reserve(size + size / 8);
    advise_huge_pages(text.data(), text.capacity());
  }
  text.resize(size);
  std::size_t used = 0;
  for (;;) {
    // Only the spare bytes are left, so the window is full. With spare 64 and a first size of
    // 4160, 4096 bytes fill it; doubling to 8320 opens a window of 4160 more.
    if (text.size() - used == spare) {
      text.resize(2 * text.size());
    }
    const ssize_t got = ::read(fd, text.data() + used, text.size() - used - spare);
    if (got > 0) {
      used += static_cast<std::size_t>(got);
      // Exactly max_bytes is accepted; only a byte beyond it proves the input too long.
      if (max_bytes > 0 && used > max_bytes) {
        text.clear();
        throw std::system_error(EFBIG, std::generic_category());
      }
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      text.clear();
      throw std::system_error(errno, std::generic_category());
    }
  }
  text.resize(used);
}

std::optional<std::string> read_file(const std::filesystem::path& path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw std::system_error(errno, std::generic_category());
  }
  try {
    std::string text = read_all(fd);
    ::close(fd);
    return text;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

void write_all(int fd, std::string_view data)
{
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::filesystem::path resolve_symlinks(const std::filesystem::path& path)
{
  // As many links as the kernel follows in one lookup before it gives up with ELOOP.
  constexpr int MAX_LINKS = 40;
  std::filesystem::path current = path;
  for (int followed = 0;; ++followed) {
    struct stat st
    {};
    // A failed lstat() also ends the walk, which is how a link to a missing file yields that
    // file's path.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    if (followed == MAX_LINKS) {
      throw std::system_error(ELOOP, std::generic_category());
    }
    // Some file systems report size 0 for a link, hence the fallback of 255.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) {
      throw std::system_error(errno, std::generic_category());
    }
    target.resize(static_cast<std::size_t>(length));
    // An absolute target replaces the folder: from /a/link, ../b gives /a/../b and /c gives /c.
    current = current.parent_path() / std::filesystem::path(target);
  }
}

} // namespace zelkor_precommit::foundation
