#pragma once

#include "host/json.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::services::memory_writer {

// The categories a memory may have, in the order the invalid-category message lists them. A
// category is valid only when it equals one of them exactly.
inline constexpr std::array<std::string_view, 4> VALID_MEMORY_CATEGORIES = { "user",
                                                                             "feedback",
                                                                             "project",
                                                                             "reference" };

// The memory key derived from `text` (UTF-8; invalid bytes count as characters to replace): only
// a-z, 0-9, "-" and "_", no separator at either end, 1 to 40 characters, "memory" when nothing
// usable is left. Pure.
std::string slugify_memory_key(std::string_view text);

// The named arguments of save_memory.
struct SaveMemoryOptions
{
  std::string name;        // source of the derived key
  std::string content;     // the memory's text
  std::string source_tool; // identity of the calling entry point, never taken from user data
  std::string category = "project";
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  // Used verbatim when present and non-empty; otherwise the key is derived from `name`.
  std::optional<std::string> key;
  // Skips the duplicate check (and its fetch) and overwrites a memory stored under the key.
  bool force = false;
};

// Writes one memory of project `project_id` (integer or text, passed on unchanged) and returns
// the write result: {"key": memory key} followed by the members of the service's answer, whose
// own "key" replaces the first one in place.
// Throws std::invalid_argument for an invalid category (before any request) and for a key the
// project already holds (unless forced, before any upload). Errors of the HTTP client and the
// agent registry pass through unchanged.
Json save_memory(const Json& project_id,
                 const std::string& api_key,
                 const std::string& api_url,
                 const SaveMemoryOptions& options);

} // namespace zelkor_precommit::services::memory_writer
