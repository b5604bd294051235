#pragma once

// A commit's checkpoint as one call reads it: found once, its manifest and its sessions'
// metadata read once into types that the transcript, record and own-share steps share; and the
// checkpoint metadata composed from it.

#include "agents/entire/find/read_context.hpp"
#include "agents/entire/read/token_usage.hpp"
#include "host/agents/base.hpp"
#include "host/json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire {

namespace detail {

// Members that identify the session; the primary session's values win over the root's.
inline constexpr std::array<std::string_view, 5> IDENTITY_KEYS = { "model",
                                                                   "session_id",
                                                                   "agent",
                                                                   "initial_attribution",
                                                                   "turn_id" };

// One session's metadata document as the later steps use it. A member of another type than the
// one given reads as missing; a count or start is read as base::safe_int reads it, a missing
// one as 0.
struct SessionMetadata
{
  std::optional<std::string> agent;      // "agent" when a string
  std::string session_id;                // "session_id" when a string, else ""
  std::string created_at;                // "created_at" when a string, else ""
  std::string model;                     // "model" when a string, else ""
  std::optional<TokenUsage> token_usage; // "token_usage" when an object
  // Where this commit's part of the session's transcripts begins (read/session_transcript).
  std::size_t transcript_start = 0;
  std::size_t token_transcript_start = 0;
  std::size_t compact_transcript_start = 0;

  bool operator==(const SessionMetadata&) const = default;
};

// `document` (an object) read into types.
SessionMetadata read_session_fields(const Json& document);

// The checkpoint metadata as the record is built from it; the same rules for types.
struct CheckpointMetadata
{
  std::optional<std::string> cli_version;                // when a string
  std::optional<std::string> model;                      // as _safe_str gives it
  std::optional<std::string> session_id;                 // when a string
  std::optional<TokenUsage> token_usage;                 // when an object
  std::optional<base::AgentAttribution> attribution;     // "initial_attribution", a non-empty object
  std::optional<std::vector<std::string>> files_touched; // the strings of "files_touched", an array

  bool operator==(const CheckpointMetadata&) const = default;
};

// `metadata` read into types; absent unless it is a non-empty object.
std::optional<CheckpointMetadata> read_checkpoint_fields(const Json& metadata);

// One session that a manifest lists.
struct Session
{
  std::size_t root = 0;  // index into Checkpoint::roots: the tree its paths are relative to
  std::size_t entry = 0; // index of its entry in the manifest's "sessions"
  // Its entry's usable paths (_session_path).
  std::optional<std::string> transcript;
  std::optional<std::string> compact_transcript;
  // Its metadata in Checkpoint::documents and Checkpoint::session_fields, once read and when
  // readable.
  std::optional<std::size_t> metadata;
};

struct Checkpoint
{
  std::vector<std::string> ids;      // as the commit names them: those read, in its order
  std::vector<CheckpointRoot> roots; // where it was found; several for a commit naming several
  std::vector<std::string> missing;  // the ids named that are not here
  // Each root's manifest "token_usage_version" (an integer; else 0).
  std::vector<std::int64_t> token_usage_versions;
  MaybeJson manifest; // the root manifest (several: combined), when readable
  std::string model;  // the manifest's "model" when a string, else ""
  // The manifest's "token_usage" when an object (several: summed).
  std::optional<TokenUsage> token_usage;
  bool listed = false;                         // current layout: the manifest lists sessions
  std::vector<Session> sessions;               // current layout: every element of "sessions", in order
  std::vector<Json> documents;                 // current layout: the metadata documents read, each once
  std::vector<SessionMetadata> session_fields; // the same, typed
  MaybeJson older_metadata;                    // older layout: the single-session document, once read
  std::optional<SessionMetadata> older_fields; // the same, typed
  std::size_t older_index = 0;                 // older layout: its folder, 0 or 1
  // checkpoint_metadata typed, once the documents are read; absent when it is no non-empty
  // object (nothing to build a record from).
  std::optional<CheckpointMetadata> fields;

  bool found() const noexcept { return !roots.empty(); }
  // The ids joined by ", ", as messages name the checkpoint.
  std::string label() const;
  // The sessions at `session`'s root count tokens as deltas with their own window
  // (token_usage_version 2 or later).
  bool counts_deltas(const Session& session) const noexcept;
  // The typed metadata of `session`, or nullptr.
  const SessionMetadata* metadata_of(const Session& session) const noexcept;
  // The manifest's entry and the metadata document of `session` (nullptr: none) as read, from
  // which the read fills the types and composes the checkpoint metadata.
  const Json& entry(const Session& session) const;
  const Json* metadata(const Session& session) const noexcept;
};

// Finds checkpoints `ids` and reads their root manifests. One id is read as it is stored. Of
// several, those here whose manifests list sessions read as one checkpoint: all their sessions
// in the order of `ids`, the first one's manifest with "token_usage" the sum of theirs and
// "files_touched" the distinct union; with fewer than two such, the first one here alone.
Checkpoint find_checkpoint(ReadContext& context, const std::vector<std::string>& ids);

// Reads the metadata documents of `checkpoint`: of every listed session with a usable path, in
// the current layout (a path several sessions name is read once: they share its document); else
// the older layout's "0/metadata.json", then "1/metadata.json". Fills their typed fields and the
// checkpoint's `fields`.
void read_session_metadata(ReadContext& context, Checkpoint& checkpoint);

// The checkpoint metadata of `checkpoint` once its documents are read: the composed map in the
// current layout, the older layout's document as stored, else the manifest when it is an
// object, else absent.
MaybeJson checkpoint_metadata(const Checkpoint& checkpoint);

} // namespace detail

// A number as a double; booleans, strings (even numeric ones), containers and absent (nullptr)
// give 0.0.
double _safe_float(const Json* value);

// Absent for absent (nullptr) or null, a string unchanged, anything else its JSON text (an
// integer its decimal digits).
std::optional<std::string> _safe_str(const Json* value);

// A copy of `root` with the identity members of `session0` (nullptr: absent) laid over it and
// "token_usage" replaced by the token usage resolved from the root and `session_metas` (null
// when nothing resolves). The arguments are not changed.
Json _compose_metadata(const Json& root, const Json* session0, const std::vector<Json>& session_metas);

// The same over documents held elsewhere, so that none is copied however many sessions share it.
Json _compose_metadata(const Json& root, const Json* session0, std::span<const Json* const> session_metas);

} // namespace zelkor_precommit::agents::entire
