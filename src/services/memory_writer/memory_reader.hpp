#pragma once

// The read side of a project's memories: what the service's fetch gave, filtered, ordered,
// looked up, searched and cut into pages. Nothing here writes.

#include "host/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::services::memory_writer {

// A memory's fields as far as they can be read: a member of another type than expected is left
// empty (a number key or a non-text content is shown as its JSON text), so that one odd memory
// never stops a list.
struct MemoryFields
{
  std::string key; // empty when the memory has none
  std::string name;
  std::string category;
  std::string description;
  std::string content;
  std::vector<std::string> tags;
  // "updated_at", else "created_at" (top level, else in the metadata), RFC 3339, as
  // milliseconds since the epoch; absent when neither reads as such a time.
  std::optional<std::int64_t> time_ms;
  std::string time_text; // the text it was read from
};

MemoryFields read_fields(const Json& memory);

// Milliseconds since the epoch of an RFC 3339 date-time ("2026-05-01T12:00:00Z",
// "2026-05-01T14:00:00.250+02:00"); absent for anything else.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

struct MemoryFilter
{
  std::optional<std::string> category; // exact
  std::vector<std::string> tags;       // every one, exactly
};

bool matches(const MemoryFields& fields, const MemoryFilter& filter);

// `memories` that pass `filter`, newest first: those with a time by it (ties in the service's
// order), then those without in the service's order.
std::vector<Json> filter_and_order(std::vector<Json> memories, const MemoryFilter& filter);

// The project's memories (fetch_memories), through filter_and_order. Errors of the HTTP client
// pass through unchanged.
std::vector<Json> list_memories(const Json& project_id,
                                const std::string& api_key,
                                const std::string& api_url,
                                const MemoryFilter& filter = {});

// The first memory whose key (a number key: its digits) equals `key` exactly, else nullptr.
const Json* find_memory(const std::vector<Json>& memories, std::string_view key);

// Up to `count` stored keys nearest to `key`: those holding it (case-insensitively) first, then
// by edit distance, ties by key.
std::vector<std::string> nearest_keys(const std::vector<Json>& memories,
                                      std::string_view key,
                                      std::size_t count = 3);

// The one-sentence answer to an unknown key, naming the nearest keys.
std::string unknown_key_message(const std::vector<Json>& memories, std::string_view key);

// Search: the query's words and "quoted phrases" are its terms, compared case-insensitively with
// Latin accents folded (é is e, ß is ss) on whole words; any other character separates words.
// A term matches a field fully when a word of it equals the term (a phrase: when its words
// follow one another there), or by prefix when a word begins with a single-word term. Each
// memory scores, for every term and field, the field's weight (name 5, key 4, tags 3,
// description 2, content 1) times 2 for a full match or 1 for a prefix. A memory matching
// at least one term is a hit; hits rank by the number of terms they match, then the score, then
// the key (byte order), then the service's order.
struct SearchHit
{
  std::size_t index = 0; // into the memories searched
  int terms_matched = 0;
  int score = 0;
  // The first match in the content (else the description, the name, the tags, the key) with
  // the words around it, on one line; the matched word is bytes [mark_begin, mark_end) of it.
  std::string context;
  std::size_t mark_begin = 0;
  std::size_t mark_end = 0;
};

// True when `query` holds at least one word to search for.
bool has_search_terms(std::string_view query);

// The hits of `query` in `memories`, best first, at most `limit` (0: all).
std::vector<SearchHit> search_memories(const std::vector<Json>& memories,
                                       std::string_view query,
                                       std::size_t limit = 0);

// Pages of summaries for an agent: never whole contents, at most PAGE_ITEMS items and about
// PAGE_BYTES of JSON per page.
inline constexpr std::size_t PAGE_ITEMS = 20;
inline constexpr std::size_t PAGE_BYTES = 8 * 1024;
inline constexpr std::size_t PREVIEW_CHARACTERS = 200;

// {"key", "name", "category", "description", "preview", "updated_at"}: the description and the
// content's start cut to PREVIEW_CHARACTERS ("…" marks a cut), the time only when given.
Json memory_summary(const Json& memory);

struct Page
{
  std::vector<Json> items; // summaries
  std::optional<std::string> next_cursor;
};

// The page of `memories` that `cursor` (absent: the first) begins, at most `limit` items (capped
// at PAGE_ITEMS) and PAGE_BYTES but never none while any are left. A cursor names the last
// memory given as well as its place, so that a memory added or removed before it meanwhile
// neither repeats nor skips one. Throws std::invalid_argument for a cursor that no page gave.
Page page_of(const std::vector<Json>& memories, const std::optional<std::string>& cursor, std::size_t limit);

// The first hits of `query` in `memories` for an agent: each a summary with its "score" and
// "context", at most `limit` (capped at PAGE_ITEMS) and PAGE_BYTES but at least one when any
// match. `more` is set to the number of hits left out.
std::vector<Json> search_page(const std::vector<Json>& memories,
                              std::string_view query,
                              std::size_t limit,
                              std::size_t& more);

} // namespace zelkor_precommit::services::memory_writer
