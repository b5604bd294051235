/*
 * Hands a session's transcript to a sink as one stream and works out at which line a commit's part
 * of it begins. Streaming counts the first file's bytes, and only a large enough one leads to a
 * folder listing, whose chunk names are parsed, sorted by index and streamed in turn. The start
 * functions read one metadata member each, or a second as fallback, and turn it into a line index
 * that is never negative.
 */
#include "agents/entire/read/session_transcript.hpp"

#include "host/agents/base.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace zelkor_precommit::agents::entire::detail {

std::optional<std::size_t> chunk_index(std::string_view name, std::string_view base) noexcept
{
  // The 4 is the dot plus three digits: "full.jsonl.01" is refused, "full.jsonl.001" gives 1 and
  // "full.jsonl.1000" gives 1000.
  if (!name.starts_with(base) || name.size() < base.size() + 4 || name[base.size()] != '.') {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(base.size() + 1);
  std::size_t index = 0;
  for (const char c : digits) {
    // The bound is tested before multiplying, so index * 10 + 9 still fits in size_t.
    if (c < '0' || c > '9' || index > (SIZE_MAX - 9) / 10) {
      return std::nullopt;
    }
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

bool stream_transcript(ReadContext& context,
                       std::string_view rev,
                       std::string_view path,
                       const foundation::OutputSink& sink,
                       std::size_t probe_bytes)
{
  std::size_t bytes = 0;
  const bool read = context.stream_file(rev, path, GIT_TRANSCRIPT_TIMEOUT, [&](std::string_view piece) {
    bytes += piece.size();
    return sink(piece);
  });
  // A failed read returns false here, a short file true, both without a listing.
  if (!read || bytes < probe_bytes) {
    return read;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view folder =
    slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto names = context.list_files(rev, folder);
  if (!names) {
    // Whether more chunks follow cannot be told: a cut-off transcript is no transcript.
    return false;
  }
  std::vector<std::pair<std::size_t, std::string_view>> chunks;
  for (const auto& name : *names) {
    if (const auto index = chunk_index(name, base)) {
      chunks.emplace_back(*index, name);
    }
  }
  // Order is by number, since as text "1000" would sort before "999". The views point into
  // `names`, which must outlive this loop.
  std::sort(chunks.begin(), chunks.end());
  for (const auto& [index, name] : chunks) {
    std::string chunk_path(folder);
    if (!chunk_path.empty()) {
      chunk_path += '/';
    }
    chunk_path += name;
    // Each chunk was cut at a line end and lost that line feed.
    if (!sink("\n") || !context.stream_file(rev, chunk_path, GIT_TRANSCRIPT_TIMEOUT, sink)) {
      return false;
    }
  }
  return true;
}

namespace {

std::int64_t start_member(const Json* metadata, std::string_view key) noexcept
{
  return metadata != nullptr && metadata->is_object() ? base::safe_int(find_member(*metadata, key)) : 0;
}

std::size_t line_index(std::int64_t start) noexcept
{
  // Clamped before the cast, as -1 would otherwise become the largest size_t.
  return start > 0 ? static_cast<std::size_t>(start) : 0;
}

} // namespace

std::size_t transcript_start(const Json* metadata) noexcept
{
  std::int64_t start = start_member(metadata, "checkpoint_transcript_start");
  // Only 0 falls back; a negative start stays and ends as 0.
  if (start == 0) {
    start = start_member(metadata, "transcript_lines_at_start");
  }
  return line_index(start);
}

std::size_t token_transcript_start(const Json* metadata) noexcept
{
  return line_index(start_member(metadata, "token_transcript_start"));
}

std::size_t compact_transcript_start(const Json* metadata) noexcept
{
  return line_index(start_member(metadata, "compact_transcript_start"));
}

} // namespace zelkor_precommit::agents::entire::detail
