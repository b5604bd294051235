#pragma once

#include "agents/entire/text_lines.hpp"
#include "host/agents/base.hpp"
#include "host/json.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire {

// The git branch on which the Entire CLI keeps its checkpoint data.
inline constexpr std::string_view CHECKPOINT_BRANCH = "entire/checkpoints/v1";

// Histogram keys of zelkor's own tools begin with these.
inline constexpr std::string_view ZELKOR_KEY_PREFIX = "zelkor:";
inline constexpr std::string_view ZELKOR_MCP_PREFIX = "zelkor:mcp:";
inline constexpr std::string_view ZELKOR_CLI_PREFIX = "zelkor:cli:";

// What one pass over a checkpoint's transcripts yields.
struct TranscriptSummary
{
  std::vector<std::string> skills_used; // distinct, in order of first use
  MaybeJson zelkor_tool_usage;          // {"skills": [...]}, absent without a zelkor skill
  MaybeJson tool_breakdown;             // capped histogram key -> count, absent without calls
};

// Agent telemetry read from Entire checkpoints through read-only git commands. Stateless; every
// operation starts its own git processes in `repo_root` and never throws for missing,
// malformed or unreadable data, which only yields absent or less data (std::bad_alloc aside).
class EntireAdapter
{
public:
  // True when `repo_root` is a git repository that has the checkpoint branch.
  static bool is_available(const std::filesystem::path& repo_root);

  // The coding agent's own session id for `commit_hash` (any revision git accepts), or absent
  // when the commit has no checkpoint or its checkpoint names no session.
  std::optional<std::string> get_agent_session_id_for_commit(std::string_view commit_hash,
                                                             const std::filesystem::path& repo_root) const;

  // The normalized telemetry of the agent's work behind `commit_hash`, or absent when the commit
  // has no checkpoint or the checkpoint holds nothing usable.
  std::optional<base::AgentTelemetry> get_telemetry_for_commit(std::string_view commit_hash,
                                                               const std::filesystem::path& repo_root) const;

  // Internal steps of the operations above, callable for tests.

  // The commit's "Entire-Checkpoint" trailer value (several values joined by line breaks), or
  // absent.
  std::optional<std::string> _get_checkpoint_id(std::string_view commit_hash,
                                                const std::filesystem::path& repo_root) const;

  // The checkpoint's metadata as one JSON object (current layout composed, older layout as
  // stored), or absent when neither layout yields an object.
  MaybeJson _read_checkpoint_metadata(std::string_view checkpoint_id,
                                      const std::filesystem::path& repo_root) const;

  // All transcript lines of the checkpoint, sessions concatenated in manifest order, or absent
  // when no transcript could be read.
  std::optional<TextLines> _read_transcript_lines(std::string_view checkpoint_id,
                                                  const std::filesystem::path& repo_root) const;

  // Skills, zelkor tool usage and capped tool-call histogram of `lines`, in one pass. Only tool
  // names, skill names and allowlisted zelkor subcommands are taken from the lines.
  static TranscriptSummary _parse_transcript(const TextLines& lines);
};

} // namespace zelkor_precommit::agents::entire
