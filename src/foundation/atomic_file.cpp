/*
 * Replaces a file through a temporary sibling, in the order construct, write(), commit(). Each
 * write() appends to the temporary file, and commit() syncs, closes and renames it. m_fd and
 * m_committed tell the destructor what is left to clean up, so an exception before the rename
 * leaves the target untouched.
 */
#include "foundation/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zelkor_precommit::foundation {

namespace {

[[noreturn]] void throw_errno(int error, const std::string& what, const std::filesystem::path& path)
{
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

void fsync_dir(const std::filesystem::path& dir)
{
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // Best effort: some file systems refuse fsync on a folder, the rename itself has happened.
    ::fsync(fd);
    ::close(fd);
  }
}

} // namespace

AtomicFile::AtomicFile(std::filesystem::path path, mode_t mode)
  : m_path(std::move(path))
{
  // Same folder as the target, because rename() cannot cross file systems.
  std::string tmpl = m_path.string() + ".tmp.XXXXXX";
  std::vector<char> buffer(tmpl.begin(), tmpl.end());
  buffer.push_back('\0');
  m_fd = ::mkstemp(buffer.data());
  if (m_fd < 0) {
    throw_errno(errno, "cannot create a temporary file for", m_path);
  }
  m_tmp_path = buffer.data();
  ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
  if (::fchmod(m_fd, mode) != 0) {
    // The destructor does not run when the constructor throws, so the cleanup happens here, with
    // errno saved before close() and unlink() can change it.
    const int error = errno;
    ::close(m_fd);
    ::unlink(m_tmp_path.c_str());
    m_fd = -1;
    throw_errno(error, "cannot set the mode of", m_tmp_path);
  }
}

AtomicFile::~AtomicFile()
{
  if (m_fd >= 0) {
    ::close(m_fd);
  }
  if (!m_committed && !m_tmp_path.empty()) {
    ::unlink(m_tmp_path.c_str());
  }
}

void AtomicFile::write(std::string_view data)
{
  while (!data.empty()) {
    const ssize_t n = ::write(m_fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno(errno, "cannot write", m_tmp_path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void AtomicFile::commit()
{
  // The data must reach the disk before the name does; otherwise a crash after the rename could
  // leave an empty or partial target.
  if (::fsync(m_fd) != 0) {
    throw_errno(errno, "cannot flush", m_tmp_path);
  }
  const int rc = ::close(m_fd);
  // Cleared even when close() failed, so that the destructor does not close the same number again.
  m_fd = -1;
  if (rc != 0) {
    throw_errno(errno, "cannot close", m_tmp_path);
  }
  if (::rename(m_tmp_path.c_str(), m_path.c_str()) != 0) {
    throw_errno(errno, "cannot rename a temporary file to", m_path);
  }
  // The temporary name is gone now, so the destructor must not unlink it.
  m_committed = true;
  fsync_dir(m_path.parent_path());
}

void create_directories(const std::filesystem::path& dir, mode_t mode)
{
  if (dir.empty()) {
    return;
  }
  struct stat st
  {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      throw_errno(ENOTDIR, "not a folder:", dir);
    }
    return;
  }
  // Parents first; the root is its own parent, which ends the recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    create_directories(dir.parent_path(), mode);
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Another process may have created the folder since the stat() above.
    if (errno == EEXIST) {
      return;
    }
    throw_errno(errno, "cannot create folder", dir);
  }
  // mkdir honours the umask; the folder must end up exactly as asked.
  ::chmod(dir.c_str(), mode);
}

} // namespace zelkor_precommit::foundation
