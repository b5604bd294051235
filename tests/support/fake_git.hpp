#pragma once

// Test support: a `git` first on PATH that runs a shell script of the test's, which can still
// call the real git.

#include "support/environment.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

namespace zelkor_test {

// The git that PATH finds now.
inline std::string real_git()
{
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return "/usr/bin/git";
}

// A `git` first on PATH for the life of the object, running `body` (with $REAL naming the real
// git and $DIR a folder for its notes).
class FakeGit
{
public:
  explicit FakeGit(const std::string& body)
    : m_old_path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "")
    , m_path("PATH", m_bin.path().string() + ":" + m_old_path)
  {
    write_script(m_bin.path() / "git",
                 "REAL='" + real_git() + "'\nDIR='" + m_bin.path().string() + "'\n" + body);
  }
  FakeGit(const FakeGit&) = delete;
  FakeGit& operator=(const FakeGit&) = delete;

  const std::filesystem::path& dir() const { return m_bin.path(); }
  std::string path_value() const { return m_bin.path().string() + ":" + m_old_path; }

private:
  TempDir m_bin;
  std::string m_old_path;
  ScopedEnv m_path;
};

} // namespace zelkor_test
