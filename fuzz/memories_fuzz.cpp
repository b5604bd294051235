// Memories as the service may answer them, searched and paged: the first document is the query
// (and a cursor), each further one a memory's text, used as its content, name, description and
// tag.
//
// Properties: every hit names a memory searched, once; hits are ranked (terms matched, then
// score, never rising); the context marks bytes inside it and, for valid UTF-8 text, is valid
// UTF-8 without control characters; the pages walk every memory once, each within its caps; a
// cursor not given by a page is refused with std::invalid_argument or starts a page.

#include "foundation/text.hpp"
#include "foundation/utf8.hpp"
#include "fuzz_check.hpp"
#include "host/json.hpp"
#include "services/memory_writer/memory_reader.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace reader = zelkor_precommit::services::memory_writer;
using zelkor_precommit::Json;
namespace foundation = zelkor_precommit::foundation;

namespace {

void check_search(const std::vector<Json>& memories, std::string_view query, bool valid_text)
{
  const auto hits = reader::search_memories(memories, query);
  std::set<std::size_t> seen;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const auto& hit = hits[i];
    FUZZ_CHECK(hit.index < memories.size() && seen.insert(hit.index).second, "each hit a memory, once");
    FUZZ_CHECK(hit.terms_matched > 0 && hit.score > 0, "a hit matches");
    if (i > 0) {
      const auto& before = hits[i - 1];
      FUZZ_CHECK(before.terms_matched > hit.terms_matched ||
                   (before.terms_matched == hit.terms_matched && before.score >= hit.score),
                 "ranked");
    }
    FUZZ_CHECK(hit.mark_begin <= hit.mark_end && hit.mark_end <= hit.context.size(), "the mark inside");
    if (valid_text) {
      FUZZ_CHECK(foundation::is_valid_utf8(hit.context), "valid UTF-8 context");
      FUZZ_CHECK(std::none_of(hit.context.begin(), hit.context.end(), foundation::is_ascii_control),
                 "no control characters in context");
    }
  }
  FUZZ_CHECK(reader::has_search_terms(query) || hits.empty(), "no terms, no hits");
}

void check_pages(const std::vector<Json>& memories)
{
  std::vector<std::string> keys;
  std::optional<std::string> cursor;
  do {
    const reader::Page page = reader::page_of(memories, cursor, 0);
    FUZZ_CHECK(!page.items.empty() || memories.empty(), "a page while any are left");
    FUZZ_CHECK(page.items.size() <= reader::PAGE_ITEMS, "at most PAGE_ITEMS");
    FUZZ_CHECK(page.items.size() == 1 ||
                 Json(page.items).dump(-1, ' ', false, Json::error_handler_t::replace).size() <=
                   reader::PAGE_BYTES,
               "at most PAGE_BYTES");
    for (const Json& item : page.items) {
      keys.push_back(item["key"]);
    }
    cursor = page.next_cursor;
  } while (cursor && keys.size() <= memories.size());
  FUZZ_CHECK(keys.size() == memories.size(), "every memory once");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    FUZZ_CHECK(keys[i] == "k" + std::to_string(i), "in order");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const auto documents = zelkor_fuzz::split_documents(zelkor_fuzz::as_text(data, size), 64);
  const std::string_view query = documents[0];
  std::vector<Json> memories;
  bool valid_text = true;
  for (std::size_t i = 1; i < documents.size(); ++i) {
    const std::string text(documents[i]);
    valid_text = valid_text && foundation::is_valid_utf8(text);
    // Cut at characters, so that valid text stays valid in every field.
    const auto prefix = [&](std::size_t characters) {
      return text.substr(0, foundation::utf8_prefix_bytes(text, characters));
    };
    memories.push_back({ { "key", "k" + std::to_string(i - 1) },
                         { "content", text },
                         { "metadata",
                           { { "name", prefix(40) },
                             { "description", text.substr(prefix(foundation::utf8_length(text) / 2).size()) },
                             { "tags", Json::array({ prefix(8) }) } } } });
  }
  check_search(memories, query, valid_text);
  check_pages(memories);
  try {
    (void)reader::page_of(memories, std::string(query), 5);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
