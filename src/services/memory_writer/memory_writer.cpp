#include "services/memory_writer/memory_writer.hpp"

#include "foundation/utf8.hpp"
#include "host/agents/registry.hpp"
#include "host/protocol/http_client.hpp"
#include "services/memory_writer/memory_writer_detail.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace zelkor_precommit::services::memory_writer {

namespace {

constexpr std::size_t KEY_LENGTH_CAP = 40;
constexpr std::string_view FALLBACK_KEY = "memory";
constexpr char32_t INVALID = 0xFFFFFFFF;

// Unicode White_Space, plus the information separators U+001C..U+001F, which carry a blank's
// bidirectional class and are stripped as blanks by the usual string functions.
bool is_white_space(char32_t c)
{
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_key_char(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_separator(char c)
{
  return c == '-' || c == '_';
}

std::string_view trim_separators(std::string_view text)
{
  while (!text.empty() && is_separator(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_separator(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The text split into code points, white space removed from both ends.
std::vector<char32_t> stripped_code_points(std::string_view text)
{
  std::vector<char32_t> points;
  points.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const foundation::Utf8Char c = foundation::decode_utf8_at(text, pos);
    // An invalid byte stands for a character outside the key's set, whatever its value.
    points.push_back(c.valid ? c.code_point : INVALID);
    pos += c.length;
  }
  const auto first = std::find_if_not(points.begin(), points.end(), is_white_space);
  const auto last = std::find_if_not(points.rbegin(), points.rend(), is_white_space).base();
  return first < last ? std::vector<char32_t>(first, last) : std::vector<char32_t>{};
}

// Appends the full lower-case mapping of `c`, reduced to what the key can hold: of all the
// non-ASCII characters only KELVIN SIGN and LATIN CAPITAL LETTER I WITH DOT ABOVE lower-case to
// something with an ASCII letter; every other lower-case form lies outside a-z0-9, so a
// placeholder outside the key's set stands for it.
void append_lower(std::string& out, char32_t c)
{
  constexpr char OUTSIDE = '\x7F';
  if (c < 0x80) {
    const char ascii = static_cast<char>(c);
    out.push_back(ascii >= 'A' && ascii <= 'Z' ? static_cast<char>(ascii - 'A' + 'a') : ascii);
  } else if (c == 0x212A) { // KELVIN SIGN -> k
    out.push_back('k');
  } else if (c == 0x0130) { // I WITH DOT ABOVE -> i, COMBINING DOT ABOVE
    out.push_back('i');
    out.push_back(OUTSIDE);
  } else {
    out.push_back(OUTSIDE);
  }
}

bool is_valid_category(std::string_view category)
{
  return std::find(VALID_MEMORY_CATEGORIES.begin(), VALID_MEMORY_CATEGORIES.end(), category) !=
         VALID_MEMORY_CATEGORIES.end();
}

std::string invalid_category_message(const std::string& category)
{
  std::string message = "Invalid category '" + category + "'. Must be one of: ";
  for (std::size_t i = 0; i < VALID_MEMORY_CATEGORIES.size(); ++i) {
    if (i > 0) {
      message += ", ";
    }
    message += VALID_MEMORY_CATEGORIES[i];
  }
  return message;
}

} // namespace

std::string slugify_memory_key(std::string_view text)
{
  std::string lowered;
  for (const char32_t c : stripped_code_points(text)) {
    append_lower(lowered, c);
  }

  std::string slug;
  slug.reserve(lowered.size());
  bool in_run = false;
  for (const char c : lowered) {
    if (is_key_char(c)) {
      slug.push_back(c);
      in_run = false;
    } else if (!in_run) {
      slug.push_back('-');
      in_run = true;
    }
  }

  std::string_view key = trim_separators(slug);
  if (key.empty()) {
    key = FALLBACK_KEY;
  }
  return std::string(trim_separators(key.substr(0, KEY_LENGTH_CAP)));
}

namespace detail {

Services default_services()
{
  return {
    .fetch_memories = &protocol::http_client::fetch_memories,
    .detect_source_agent_name = &agents::registry::detect_source_agent_name,
    .upload_memory = &protocol::http_client::upload_memory,
  };
}

Json save_memory(const Services& services,
                 const Json& project_id,
                 const std::string& api_key,
                 const std::string& api_url,
                 const SaveMemoryOptions& options)
{
  if (!is_valid_category(options.category)) {
    throw std::invalid_argument(invalid_category_message(options.category));
  }

  const std::string memory_key =
    options.key && !options.key->empty() ? *options.key : slugify_memory_key(options.name);

  if (!options.force) {
    const Json wanted = memory_key;
    for (const Json& memory : services.fetch_memories(project_id, api_key, api_url)) {
      const Json* stored = find_member(memory, "key");
      if (stored != nullptr && *stored == wanted) {
        throw std::invalid_argument(
          "A memory with key '" + memory_key +
          "' already exists. Overwrite it with force, or use a different name/key.");
      }
    }
  }

  Json metadata = Json::object();
  metadata["name"] = options.name;
  metadata["category"] = options.category;
  // Provenance is detected at the moment of the write, after the duplicate check.
  const std::optional<std::string> agent = services.detect_source_agent_name();
  metadata["source_agent"] = agent ? Json(*agent) : Json(nullptr);
  metadata["source_tool"] = options.source_tool;
  if (options.description && !options.description->empty()) {
    metadata["description"] = *options.description;
  }
  if (options.tags && !options.tags->empty()) {
    metadata["tags"] = Json(*options.tags);
  }

  Json payload = Json::object();
  payload["key"] = memory_key;
  payload["content"] = options.content;
  payload["metadata"] = std::move(metadata);

  const Json response = services.upload_memory(project_id, api_key, api_url, payload);

  Json result = Json::object();
  result["key"] = memory_key;
  if (response.is_object()) {
    for (const auto& [member, value] : response.items()) {
      result[member] = value;
    }
  }
  return result;
}

} // namespace detail

Json save_memory(const Json& project_id,
                 const std::string& api_key,
                 const std::string& api_url,
                 const SaveMemoryOptions& options)
{
  return detail::save_memory(detail::default_services(), project_id, api_key, api_url, options);
}

} // namespace zelkor_precommit::services::memory_writer
