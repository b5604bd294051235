#pragma once

// Test support: real git repositories in temporary folders, with a checkpoint branch built from
// a map of paths to contents and commits carrying trailers.

#include "foundation/process.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelkor_test {

// Who wrote a commit and when (`date` in git's forms, "1765000000 +0100"); the committer is the
// author.
struct CommitAuthor
{
  std::string email;
  std::string date;
};

// git in `cwd`, isolated from the user's and the system's configuration, its commits by `author`
// (default: Dev <dev@example.com> at 1765000000 +0000); throws when it fails.
std::string git(const std::filesystem::path& cwd,
                const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt,
                const std::optional<CommitAuthor>& author = std::nullopt);

// Files of a tree: path -> bytes.
using TreeFiles = std::map<std::string, std::string>;

// A checkpoint id of the newer kind, a ULID (stored under its own ref).
inline constexpr const char* k_ulid = "01KVBJCWYA4YW6J5M9GP655HZN";

// A transcript line of an assistant turn calling tool `name` with no input.
inline std::string tool_line(const std::string& name)
{
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":")" + name +
         R"(","input":{}}]}})";
}

// One session of a checkpoint in the current layout: its metadata document and transcripts.
struct SessionFiles
{
  std::string metadata;
  std::optional<std::string> transcript; // full.jsonl
  std::optional<std::string> compact;    // transcript.jsonl, the manifest's "compact_transcript"
};

class CheckpointRepo
{
public:
  // An empty repository whose current branch is main, without commits.
  CheckpointRepo();

  // A fresh `git clone` of the repository at `origin`: its branches are here only as origin's
  // remote-tracking branches, and its other refs not at all.
  explicit CheckpointRepo(const std::filesystem::path& origin);

  const std::filesystem::path& root() const { return m_dir.path(); }

  // Points `ref` at a new commit whose tree holds exactly `files`, with `message`.
  void set_ref(const std::string& ref, const TreeFiles& files, const std::string& message = "Checkpoints");

  // Points the checkpoint branch at a new commit whose tree holds exactly `files`.
  void set_checkpoints(const TreeFiles& files);

  // The per-checkpoint ref of `id` (in the bucket `shard`, by default the id's last two
  // characters), its tree holding exactly `files`.
  void set_checkpoint_ref(const std::string& id,
                          const TreeFiles& files,
                          const std::string& shard = "",
                          const std::string& message = "Checkpoints");

  // The checkpoint `id` under its own ref, its manifest listing `sessions` in order (folders 0,
  // 1, ...) with `manifest_members` (JSON members, such as `"token_usage_version": 2`; a
  // "cli_version" among them replaces the default 0.9.0) added,
  // written as Entire writes one: a commit "Checkpoint: ID" whose trailers name each session's
  // "session_id". Does not commit on main.
  void add_checkpoint(const std::string& id,
                      const std::vector<SessionFiles>& sessions,
                      const std::string& manifest_members = "");

  // add_checkpoint and a new commit naming it; returns the commit's hash.
  std::string commit_with_sessions(const std::string& id, const std::vector<SessionFiles>& sessions);

  // A new commit on main with `message`; returns its hash.
  std::string commit(const std::string& message, const std::optional<CommitAuthor>& author = std::nullopt);

  // A commit whose message ends with the trailer "Entire-Checkpoint: <id>".
  std::string commit_with_checkpoint(const std::string& id);

  // git with `args` in this repository; its standard output.
  std::string run(const std::vector<std::string>& args) const { return git(root(), args); }

private:
  TempDir m_dir;
  std::string m_head;
};

} // namespace zelkor_test
