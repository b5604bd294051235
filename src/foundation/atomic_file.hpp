#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelkor_precommit::foundation {

// A file written in full or not at all: the content goes to a temporary file next to `path`,
// which commit() flushes to disk and renames over `path`. Destroying an uncommitted AtomicFile
// removes the temporary file and leaves `path` as it was. Errors throw std::system_error naming
// the file.
class AtomicFile
{
public:
  // Creates the temporary file with permission bits `mode` (not subject to the umask).
  AtomicFile(std::filesystem::path path, mode_t mode);
  ~AtomicFile();

  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(std::string_view data);

  // Flushes, renames over the target and flushes the folder so that the rename survives a crash.
  void commit();

  const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
  std::filesystem::path m_tmp_path;
  int m_fd = -1;
  bool m_committed = false;
};

// Creates `dir` and its missing parents, each new folder with permission bits `mode`.
// Existing folders are left as they are. Throws std::system_error.
void create_directories(const std::filesystem::path& dir, mode_t mode);

} // namespace zelkor_precommit::foundation
