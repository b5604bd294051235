/*
 * Chooses which stored transcript of each session to read, by the agent named in its metadata,
 * cuts away the lines before this commit's part, and hands the rest to a callback. A checkpoint
 * with a session list is read session by session; an older one yields at most one transcript from
 * fixed positions. The two consumers differ in what they gather: one scans each session for tool
 * calls and summarizes them together, the other joins the lines themselves.
 */
#include "agents/entire/checkpoint_transcripts.hpp"

#include "agents/entire/git_access.hpp"
#include "agents/entire/session_transcript.hpp"
#include "host/log.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelkor_precommit::agents::entire::detail {

namespace {

using File = TranscriptSource::File;

struct AgentRule
{
  std::string_view agent;
  bool reads_compact;                  // its compact transcript, when there is one
  std::optional<TranscriptFormat> raw; // else its raw transcript, in this format; absent: none
};

// The agents whose "agent" name Entire writes into session metadata. An agent not listed is read
// as Claude-shaped lines.
constexpr std::array<AgentRule, 8> k_agents = { {
  { "Claude Code", false, TranscriptFormat::claude },
  { "Factory AI Droid", false, TranscriptFormat::claude },
  { "Codex", true, TranscriptFormat::codex },
  { "Pi", true, TranscriptFormat::pi },
  // Copilot CLI's events and Cursor's lines carry no tool calls in a readable form; Gemini CLI and
  // OpenCode store one JSON document, not lines.
  { "Copilot CLI", true, std::nullopt },
  { "Cursor", true, std::nullopt },
  { "Gemini CLI", true, std::nullopt },
  { "OpenCode", true, std::nullopt },
} };

// The name must match the table exactly, case included. Null metadata, a missing or non-string
// "agent" and an unlisted name give the same null result, so callers cannot tell them apart.
const AgentRule* agent_rule(const Json* metadata) noexcept
{
  const Json* agent =
    metadata != nullptr && metadata->is_object() ? find_member(*metadata, "agent") : nullptr;
  if (agent == nullptr || !agent->is_string()) {
    return nullptr;
  }
  for (const auto& rule : k_agents) {
    if (agent->get_ref<const std::string&>() == rule.agent) {
      return &rule;
    }
  }
  return nullptr;
}

} // namespace

TranscriptSource transcript_source(const Json* metadata, bool has_compact) noexcept
{
  const AgentRule* rule = agent_rule(metadata);
  if (rule == nullptr) {
    return {};
  }
  // Examples: Codex with a compact transcript reads that, and without one its raw transcript;
  // Claude Code reads the raw one even when a compact one exists; Cursor without a compact one has
  // nothing to read.
  if (rule->reads_compact && has_compact) {
    return { File::compact, TranscriptFormat::compact };
  }
  if (!rule->raw) {
    return { File::none, TranscriptFormat::claude };
  }
  return { File::full, *rule->raw };
}

void read_session_lines(ReadContext& context,
                        const Checkpoint& checkpoint,
                        const std::function<void(SessionLines&&)>& take)
{
  // Dereferences the rule unchecked, so it may be called only for metadata whose agent is in the
  // table. The File::none return in transcript_source is reached only with such a rule.
  const auto skip = [&](std::string_view label, const Json* metadata) {
    context.note(std::string(label) + ": a " + std::string(agent_rule(metadata)->agent) +
                 " transcript without tool calls to read; not read");
  };

  // A listed checkpoint ends in this branch even when no session could be read; it does not fall
  // back to the older positions.
  if (checkpoint.listed) {
    std::int64_t listed = 0;
    std::int64_t read = 0;
    for (const Session& session : checkpoint.sessions) {
      const Json& entry = checkpoint.entry(session);
      const Json* metadata = session.metadata ? &*session.metadata : nullptr;
      const auto compact_path = _session_path(entry, "compact_transcript");
      const TranscriptSource source = transcript_source(metadata, compact_path.has_value());
      if (source.file == File::none) {
        skip("session " + std::to_string(session.entry), metadata);
        continue;
      }
      const std::string& rev = checkpoint.roots[session.root].rev;
      std::optional<std::string> text;
      std::size_t start = 0;
      if (source.file == File::compact) {
        ++listed;
        // Never chunked, and written for this commit's part unless its start says otherwise.
        text = context.read_file(rev, *compact_path, GIT_TRANSCRIPT_TIMEOUT);
        start = compact_transcript_start(metadata);
      } else if (const auto path = _session_path(entry, "transcript")) {
        ++listed;
        text = read_transcript(context, rev, *path);
        // The transcript holds the whole session; this commit's part begins at the line the
        // session's metadata names, and only that part is counted, as its token counts are.
        start = transcript_start(metadata);
      }
      if (!text) {
        // Covers both a session without a transcript path and one whose file could not be read;
        // the other sessions are still tried. Only the second kind has been counted in `listed`.
        continue;
      }
      ++read;
      drop_leading_lines(*text, start);
      take({ source.format, TextLines::from_text(std::move(*text)) });
    }
    // Warns only when every attempted read failed: two paths with no readable text warn with 2,
    // while one success out of two stays silent. Sessions skipped for their agent are in neither
    // count.
    if (listed > 0 && read == 0) {
      static const auto logger = log::get_logger("zelkor_precommit.agents.entire");
      log::warning(*logger,
                   "Entire manifest listed %d transcript(s) but none were readable for checkpoint %s",
                   { listed, std::string_view(checkpoint.id) });
    }
    return;
  }

  if (!checkpoint.found()) {
    return;
  }
  const Json* metadata = checkpoint.older_metadata ? &*checkpoint.older_metadata : nullptr;
  // No compact transcript is offered for this layout, so an agent that has only that form in the
  // table is skipped here.
  const TranscriptSource source = transcript_source(metadata, false);
  if (source.file == File::none) {
    skip("the session", metadata);
    return;
  }
  const CheckpointRoot& root = checkpoint.roots.front();
  for (std::size_t index = 0; index < 2; ++index) {
    if (auto text = read_transcript(context, root.rev, root.at(std::to_string(index) + "/full.jsonl"))) {
      // The start line belongs to the transcript stored beside the metadata that names it. If the
      // metadata came from index 0 but only the transcript at index 1 is readable, cutting by that
      // start would drop unrelated lines, so the text is kept whole.
      if (metadata != nullptr && checkpoint.older_index == index) {
        drop_leading_lines(*text, transcript_start(metadata));
      }
      take({ source.format, TextLines::from_text(std::move(*text)) });
      return;
    }
  }
}

ToolCalls scan_session(const SessionLines& session)
{
  // A new scanner for each session, since the format is fixed at construction and may differ
  // between sessions.
  TranscriptScanner scanner(session.format);
  for (const std::string_view line : session.lines.lines()) {
    scanner.line(line);
  }
  return scanner.found();
}

TranscriptSummary scan_transcripts(ReadContext& context, const Checkpoint& checkpoint)
{
  ToolCalls all;
  // Each session is scanned inside the callback, so its lines are freed before the next session is
  // read; only the calls found are kept.
  read_session_lines(context, checkpoint, [&](SessionLines&& session) { all.append(scan_session(session)); });
  return all.summary();
}

std::optional<TextLines> read_transcript_lines(ReadContext& context, const Checkpoint& checkpoint)
{
  // Stays absent when no session handed over any lines, which differs from a transcript that was
  // read but is blank.
  std::optional<TextLines> all;
  read_session_lines(context, checkpoint, [&](SessionLines&& session) {
    if (!all) {
      all.emplace();
    }
    all->append(std::move(session.lines));
  });
  return all;
}

} // namespace zelkor_precommit::agents::entire::detail
