#pragma once

#include "agents/entire/core/types.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire {

// What the latest commits of a repository's current branch name, for telling a repository
// without Entire from one whose checkpoints were not fetched.
struct RecentCheckpoints
{
  std::size_t commits = 0; // commits looked at, newest first
  std::size_t naming = 0;  // of them, those that name a checkpoint
  std::size_t missing = 0; // of those, the ones naming a checkpoint that is not here
};

// Agent telemetry read from Entire checkpoints through read-only git commands. A checkpoint is
// looked up in its own ref, then on the checkpoint branch, then on origin's copy of that branch.
// Stateless; every operation starts its own git processes in `repo_root`, gives up on git after
// its first time-out, and never throws for missing, malformed or unreadable data, which only
// yields absent or less data (std::bad_alloc aside). `report`, when given, learns why.
class EntireAdapter
{
public:
  // True when `repo_root` is a git repository that has the checkpoint branch, origin's copy of
  // it, or a checkpoint ref.
  static bool is_available(const std::filesystem::path& repo_root);

  // Where `repo_root` keeps checkpoints, from one `git for-each-ref`; absent when git cannot
  // read it as a repository (or cannot be started).
  static std::optional<CheckpointStorage> checkpoint_storage(const std::filesystem::path& repo_root);

  // What the latest `limit` commits of HEAD name, from one `git log` of their messages and one
  // `git cat-file --batch-check` of the checkpoints named; absent when git cannot list them (no
  // repository, no commit yet, a time-out). Cheap whatever the length of the history.
  static std::optional<RecentCheckpoints> recent_checkpoints(const std::filesystem::path& repo_root,
                                                             std::size_t limit = 100);

  // The coding agent's own session id for `commit_hash` (any revision git accepts), or absent
  // when the commit has no checkpoint or its checkpoint names no session.
  std::optional<std::string> get_agent_session_id_for_commit(std::string_view commit_hash,
                                                             const std::filesystem::path& repo_root,
                                                             ReadReport* report = nullptr) const;

  // The normalized telemetry of the agent's work behind `commit_hash`, or absent when the commit
  // has no checkpoint or the checkpoint holds nothing usable. A session's tool calls count from
  // the line where this commit's part of it begins.
  // `own`, when given and a record is returned, is set to the commit's own share of it: the
  // record's work less what earlier checkpoints of the same sessions, named by commits of the
  // commit's history, already held.
  std::optional<base::AgentTelemetry> get_telemetry_for_commit(std::string_view commit_hash,
                                                               const std::filesystem::path& repo_root,
                                                               ReadReport* report = nullptr,
                                                               OwnShare* own = nullptr) const;

  // The telemetry of every commit of `range` (a revision range as `git log` takes one, passed to
  // it as a revision, never as an option) that has telemetry, newest first, each handed to `take`
  // as soon as it is read, each record exactly get_telemetry_for_commit's for that commit. git
  // is started a bounded number of times, not per commit: the range's messages in one `git log`,
  // the checkpoints' files through one `git cat-file --batch-command`. `progress`, when given,
  // hears (commits read, commits to read) after each commit that names a checkpoint. A range
  // without telemetry reads as `read` with nothing taken.
  // Each commit also carries its own share, walked over the whole history of the range's last
  // commit (before the range too). Checkpoint versions outside the tested line are warned about
  // once, with a count.
  RangeReport get_telemetry_for_range(std::string_view range,
                                      const std::filesystem::path& repo_root,
                                      const std::function<void(CommitTelemetry&&)>& take,
                                      const std::function<void(std::size_t, std::size_t)>& progress = {},
                                      const RangeOptions& options = {}) const;

  // Internal steps of the operations above, callable for tests.

  // The checkpoint id the commit names: its "Entire-Checkpoint" trailer value; when git's
  // trailer parser finds none or several, the ids written anywhere in the message (several
  // joined by line breaks), else git's values as they are; absent when there is none.
  std::optional<std::string> _get_checkpoint_id(std::string_view commit_hash,
                                                const std::filesystem::path& repo_root) const;

  // The checkpoint's metadata as one JSON object (current layout composed, older layout as
  // stored), or absent when neither layout yields an object or the checkpoint is not here.
  MaybeJson _read_checkpoint_metadata(std::string_view checkpoint_id,
                                      const std::filesystem::path& repo_root) const;

  // This commit's part of every session's transcript that its agent's tool calls are read from
  // (chunks joined), sessions concatenated in manifest order, or absent when none was read.
  std::optional<TextLines> _read_transcript_lines(std::string_view checkpoint_id,
                                                  const std::filesystem::path& repo_root) const;

  // Skills, zelkor tool usage and capped tool-call histogram of `lines` in the Claude format, in
  // one pass. Only tool names, skill names and allowlisted zelkor subcommands are taken from them.
  static TranscriptSummary _parse_transcript(const TextLines& lines);
};

} // namespace zelkor_precommit::agents::entire
