#pragma once

#include "agents/entire/core/text_lines.hpp"
#include "host/agents/base.hpp"
#include "host/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Constants and types that the component's stages share; entire_adapter.hpp is the public entry.
namespace zelkor_precommit::agents::entire {

// The git branch on which the Entire CLI keeps its checkpoint data.
inline constexpr std::string_view CHECKPOINT_BRANCH = "entire/checkpoints/v1";
// The same branch after a clone, when only origin's copy of it is here.
inline constexpr std::string_view REMOTE_CHECKPOINT_BRANCH = "refs/remotes/origin/entire/checkpoints/v1";
// Per-checkpoint refs: CHECKPOINT_REFS + <last two characters of the id> + "/" + <id>, each a
// commit whose tree is the checkpoint.
inline constexpr std::string_view CHECKPOINT_REFS = "refs/entire/checkpoints/";

// Refspecs that fetch every checkpoint ref and origin's checkpoint branch at once; the same lines
// serve as a remote's `fetch` settings. The branch goes into origin's remote-tracking branch,
// which never refuses a non-fast-forward and is read when the local branch lacks a checkpoint.
// Both are patterns: a remote without the branch (checkpoints in refs only) or without refs
// fetches nothing for it, where a plain ref name would fail the whole fetch.
inline constexpr std::string_view CHECKPOINT_REFS_REFSPEC =
  "+refs/entire/checkpoints/*:refs/entire/checkpoints/*";
inline constexpr std::string_view CHECKPOINT_BRANCH_REFSPEC =
  "+refs/heads/entire/checkpoints/*:refs/remotes/origin/entire/checkpoints/*";
// The one command that brings every checkpoint of origin here.
inline constexpr std::string_view FETCH_ALL_CHECKPOINTS_COMMAND =
  "git fetch origin '+refs/entire/checkpoints/*:refs/entire/checkpoints/*' "
  "'+refs/heads/entire/checkpoints/*:refs/remotes/origin/entire/checkpoints/*'";

// Histogram keys of zelkor's own tools begin with these.
inline constexpr std::string_view ZELKOR_KEY_PREFIX = "zelkor:";
inline constexpr std::string_view ZELKOR_MCP_PREFIX = "zelkor:mcp:";
inline constexpr std::string_view ZELKOR_CLI_PREFIX = "zelkor:cli:";

// Why an operation of EntireAdapter found what it found: a commit's read (ReadReport) and a
// range's (RangeReport) say it in the same words, so the host can pass one on as the other.
enum class Cause
{
  read,               // what was asked for was read (a result may still be absent)
  git_missing,        // git could not be started
  not_a_repository,   // git does not take the folder for a repository it can use
  unknown_revision,   // the repository has no such commit, or git cannot list the range in it
  no_trailer,         // the commit names no checkpoint
  checkpoint_missing, // the commit names checkpoints of which none is here
  git_timed_out,      // git did not answer in time; nothing after that was tried (for a range:
                      // what was read is not the whole range)
};

// Why a commit's read found what it found, and what it read, for the host's notices and
// --verbose. Filling one never changes a result.
struct ReadReport
{
  using Cause = entire::Cause;

  Cause cause = Cause::read;
  // The checkpoint ids the commit names (read, checkpoint_missing).
  std::vector<std::string> checkpoint_ids;
  // read: the named checkpoints that are not here (a squash merge's may be partly).
  std::vector<std::string> missing_checkpoint_ids;
  // checkpoint_missing: the one command that fetches them from origin.
  std::string fetch_command;
  // checkpoint_missing: the checkpoint branch is here only as origin's remote-tracking branch.
  bool branch_only_on_remote = false;
  // no_trailer: the repository holds checkpoint data at all.
  bool has_checkpoints = false;
  // Set by the caller to have `reads` filled: where each checkpoint was found and every file
  // read, in order, as "REV:PATH" with the outcome.
  bool list_reads = false;
  std::vector<std::string> reads;
};

// Which kinds of checkpoint storage a repository has.
struct CheckpointStorage
{
  bool branch = false;        // the checkpoint branch
  bool remote_branch = false; // origin's copy of it
  bool refs = false;          // at least one checkpoint ref

  bool any() const noexcept { return branch || remote_branch || refs; }
};

// What one pass over a checkpoint's transcripts yields.
struct TranscriptSummary
{
  std::vector<std::string> skills_used; // distinct, in order of first use
  MaybeJson zelkor_tool_usage;          // {"skills": [...]}, absent without a zelkor skill
  MaybeJson tool_breakdown;             // capped histogram key -> count, absent without calls
};

// One session of one checkpoint, with this commit's own share of it.
struct RowShare
{
  std::string checkpoint_id;
  std::string session_id;             // "" when the row has no usable one
  std::string agent;                  // the session metadata's "agent" as written, "" when absent
  std::string model;                  // the model of the row's tokens as written ("" when none): the
                                      // session's token_usage "model" when a non-empty string, else the
                                      // session metadata's "model", else the checkpoint's
  std::string subagent_model;         // the sub-agent tokens' own "model" when the data names one
  base::TokenCounts tokens;           // own share (same five counts as a record's `tokens`)
  std::int64_t cache_creation_1h = 0; // own share of `cache_creation_1h_tokens` where the data
                                      // records it (a subset of cache_creation), else 0
  std::int64_t api_call_count = 0;    // own share
  std::optional<base::TokenCounts> subagent_tokens; // own share, when the row has them
  std::vector<std::string> skills_used;             // own part of the transcript
  Json tool_breakdown = Json::object();             // own part, uncapped, build order
  bool includes_earlier = false;                    // the checkpoint's figures for this row held earlier work
};

// A commit's own share: the sum of its rows'.
struct OwnShare
{
  base::TokenCounts tokens;
  std::int64_t api_call_count = 0;
  std::optional<base::TokenCounts> subagent_tokens;
  std::vector<std::string> skills_used;
  MaybeJson zelkor_tool_usage;
  Json tool_breakdown = Json::object(); // capped as a record's histogram is
  std::vector<RowShare> rows;           // manifest order
  std::size_t earlier_checkpoints = 0;  // earlier checkpoints of its sessions included
  std::string earlier_since;            // the oldest such earlier commit's hash, "" if none
  // The checkpoints the commit names that are not here (a squash merge's may be partly here).
  std::vector<std::string> missing_checkpoints;
  std::size_t named_checkpoints = 0; // how many checkpoints the commit names

  bool overlaps() const noexcept; // its figures included earlier work
};

// One commit of a range, with its telemetry.
struct CommitTelemetry
{
  std::string commit;                   // its full hash
  std::string subject;                  // its subject line, as git gives it
  std::vector<std::string> checkpoints; // the ids of the checkpoints the record was read from
  base::AgentTelemetry telemetry;
  OwnShare own;
  std::string author_email;          // %ae
  std::int64_t author_time = 0;      // author date, Unix seconds
  int author_utc_offset_minutes = 0; // the author date's zone
};

// A commit of a range whose named checkpoints are not all here.
struct UnreadableCommit
{
  std::string commit;                   // its full hash
  std::vector<std::string> checkpoints; // the named checkpoints that are not here
  std::string cause;                    // "missing" (none here) or "partly missing"
};

// What narrows a range's listing, as `git log` takes it.
struct RangeOptions
{
  std::string since; // passed as --since=VALUE when not empty
  std::string until; // passed as --until=VALUE when not empty
};

// How a read of a range went.
struct RangeReport
{
  // read, git_missing, not_a_repository, unknown_revision (git cannot list the range) or
  // git_timed_out.
  using Cause = entire::Cause;

  Cause cause = Cause::read;
  std::size_t commits = 0;      // commits of the range
  std::size_t checkpointed = 0; // of them, those that name a checkpoint
  // Commits that name checkpoints of which some or all are not here, newest first.
  std::vector<UnreadableCommit> unreadable;
  // The one command that fetches every missing checkpoint (FETCH_ALL_CHECKPOINTS_COMMAND), set
  // when `unreadable` is not empty.
  std::string fetch_command;
};

} // namespace zelkor_precommit::agents::entire
