#pragma once

// Test support: real git repositories in temporary folders, with a checkpoint branch built from
// a map of paths to contents and commits carrying trailers.

#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelkor_test {

// git in `cwd`, isolated from the user's and the system's configuration; throws when it fails.
std::string git(const std::filesystem::path& cwd,
                const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt);

class CheckpointRepo
{
public:
  // An empty repository whose current branch is main, without commits.
  CheckpointRepo();

  const std::filesystem::path& root() const { return m_dir.path(); }

  // Points the checkpoint branch at a new commit whose tree holds exactly `files` (path ->
  // bytes).
  void set_checkpoints(const std::map<std::string, std::string>& files);

  // A new commit on main with `message`; returns its hash.
  std::string commit(const std::string& message);

  // A commit whose message ends with the trailer "Entire-Checkpoint: <id>".
  std::string commit_with_checkpoint(const std::string& id);

private:
  TempDir m_dir;
  std::string m_head;
};

} // namespace zelkor_test
