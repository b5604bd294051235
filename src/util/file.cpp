#include "util/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zelkor_precommit::util {

std::string read_all(int fd, std::size_t max_bytes)
{
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
      if (max_bytes > 0 && text.size() > max_bytes) {
        throw std::system_error(EFBIG, std::generic_category());
      }
    } else if (got == 0) {
      return text;
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category());
    }
  }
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
    // A failed lstat ends the walk too, which is how a target that does not exist yet is returned.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    if (followed == MAX_LINKS) {
      throw std::system_error(ELOOP, std::generic_category());
    }
    // Links under /proc report a size of 0, hence the fallback length.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) {
      throw std::system_error(errno, std::generic_category());
    }
    target.resize(static_cast<std::size_t>(length));
    // An absolute target replaces the folder: /a/link to b gives /a/b, to /c gives /c.
    current = current.parent_path() / std::filesystem::path(target);
  }
}

} // namespace zelkor_precommit::util
