#pragma once

// One session's transcript as Entire stores it: split into chunks when it is large, and holding
// the whole session although a commit owns only the part after a given line.

#include "agents/entire/find/read_context.hpp"
#include "host/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::agents::entire::detail {

// Entire splits a transcript longer than this at line boundaries into `full.jsonl`,
// `full.jsonl.001`, `full.jsonl.002`, ...
inline constexpr std::size_t TRANSCRIPT_CHUNK_BYTES = 52428800;
// A first chunk shorter than this ends its transcript: a second chunk would have to begin with a
// line of more than half the chunk size, far beyond any line an agent writes. Only a longer
// first chunk costs a listing of its folder.
inline constexpr std::size_t CHUNK_PROBE_BYTES = TRANSCRIPT_CHUNK_BYTES / 2;

// The index of chunk `name` of the transcript `base` ("full.jsonl.001" of "full.jsonl": 1): a
// dot and at least three digits after `base`; absent for any other name.
std::optional<std::size_t> chunk_index(std::string_view name, std::string_view base) noexcept;

// The bytes of the transcript at `path` in the tree of `rev`, its chunks appended in index order,
// each after a "\n", handed to `sink` as git writes them; true when the file and every chunk of
// it were read whole (false: what the sink saw is no transcript). Chunks are looked for when the
// file has at least `probe_bytes`.
bool stream_transcript(ReadContext& context,
                       std::string_view rev,
                       std::string_view path,
                       const foundation::OutputSink& sink,
                       std::size_t probe_bytes = CHUNK_PROBE_BYTES);

// The line of its session's transcript at which this commit's part begins, from the session's
// metadata: "checkpoint_transcript_start", else (absent or 0) "transcript_lines_at_start"; 0
// when neither is a positive integer or `metadata` is nullptr.
std::size_t transcript_start(const Json* metadata) noexcept;

// Where the session's token window begins in the same transcript, for a checkpoint whose token
// usage is a delta (token_usage_version 2): "token_transcript_start"; 0 when it is not a
// positive integer (a session's first checkpoint omits it).
std::size_t token_transcript_start(const Json* metadata) noexcept;

// The same for the session's compact transcript: "compact_transcript_start"; 0 (the whole file,
// which then holds only this commit's part) when it is not a positive integer.
std::size_t compact_transcript_start(const Json* metadata) noexcept;

} // namespace zelkor_precommit::agents::entire::detail
