#pragma once

// The transcripts of a checkpoint's sessions, each read where and as its agent writes its tool
// calls: Claude-shaped lines, Codex rollout lines, Pi messages, or the compact transcript that
// Entire writes for the other agents; and nothing at all for a transcript that holds no tool
// calls it could be read for.

#include "agents/entire/core/text_lines.hpp"
#include "agents/entire/core/types.hpp"
#include "agents/entire/find/read_context.hpp"
#include "agents/entire/read/checkpoint_metadata.hpp"
#include "agents/entire/scan/transcript.hpp"
#include "agents/entire/scan/transcript_cut.hpp"
#include "host/json.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zelkor_precommit::agents::entire::detail {

// What reading each session's transcript found: (checkpoint id, the session's place among that
// checkpoint's sessions) -> its tool calls. A session whose file could not be read is not in it.
// Sessions that share a read share its findings.
using SessionFindings = std::map<std::pair<std::string, std::size_t>, std::shared_ptr<const ToolCalls>>;

// Which file of a session holds its tool calls, and in which format.
struct TranscriptSource
{
  enum class File
  {
    none,    // no file of the session can hold a tool call that could be read
    full,    // the raw transcript ("transcript", full.jsonl): chunks, from checkpoint_transcript_start
    compact, // the compact transcript ("compact_transcript"), from compact_transcript_start
  };
  File file = File::full;
  TranscriptFormat format = TranscriptFormat::claude;

  bool operator==(const TranscriptSource&) const = default;
};

// The source of a session by the "agent" of its metadata (nullptr: none read): Claude Code,
// Factory AI Droid, a missing or unknown agent: the raw transcript in the Claude format; any
// other agent Entire records: the compact transcript when its manifest entry names one
// (`has_compact`), else the raw one in the Codex or Pi format, and nothing for the rest.
TranscriptSource transcript_source(const SessionMetadata* metadata, bool has_compact) noexcept;

// This commit's part of one session's transcript, with the format of its lines.
struct SessionLines
{
  TranscriptFormat format = TranscriptFormat::claude;
  TextLines lines;
};

// Calls `take` with the lines of each session of `checkpoint` (its metadata read) whose source is
// a file that could be read, in manifest order; the older layout's single session likewise. The
// files are read as scan_transcripts reads them (the same reads, notes and warning), each kept
// as lines (TextLinesReader) instead of scanned.
void read_session_lines(ReadContext& context,
                        const Checkpoint& checkpoint,
                        const std::function<void(SessionLines&&)>& take);

// The tool calls of one session's lines, by its format (scan_lines).
ToolCalls scan_session(const SessionLines& session);

// The tool calls of every session of `checkpoint`, each session scanned by its own format as git
// writes its transcript, merged in manifest order: exactly what scanning read_session_lines
// gives. A file that several sessions name from the same line is read (and its read noted) once;
// up to ReadOptions::parallel_reads files are read at the same time, each on a thread of its own
// (joined before this returns), and only a file whose every git succeeded counts. The notes are
// in manifest order; the manifest's sessions naming files to read of which none is readable are
// warned about.
//
// `sessions`, when given, is told what each session's own read found (once per session, however
// many name the file), by its checkpoint id and its place among that checkpoint's sessions.
// A session that `asks` names (by the same key) has its file read with that cut as well, when
// the file is the one asked about; `cuts` is told what each such read found.
TranscriptSummary scan_transcripts(ReadContext& context,
                                   const Checkpoint& checkpoint,
                                   SessionFindings* sessions = nullptr,
                                   const CutAsks* asks = nullptr,
                                   CutReads* cuts = nullptr);

// Readies what scans share before they run on several threads (the allowlist, built once on
// this thread rather than by whichever scan meets a shell call first).
void prepare_parallel_scans();

// EntireAdapter::_read_transcript_lines: the lines of read_session_lines, concatenated; absent
// when no session was read.
std::optional<TextLines> read_transcript_lines(ReadContext& context, const Checkpoint& checkpoint);

} // namespace zelkor_precommit::agents::entire::detail
