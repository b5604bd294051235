/*
 * Checks the reading side of stored memories on JSON records built here: ranked search, lenient
 * field reading, time parsing, filtering and ordering, lookup by key and paging. The helper
 * memory() builds nearly all the records, and read_fields turns them back into keys so that a test
 * can compare order alone. Search hits carry an index into the list that was searched, so a hit
 * means something only together with that list. Pages hand out a cursor that goes into the next
 * call, and a page without one is the last.
 */
#include "services/memory_writer/memory_reader.hpp"
#include "support/expect_throw_msg.hpp"

#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace reader = zelkor_precommit::services::memory_writer;
using zelkor_precommit::Json;

namespace {

// Builds one record as the reader receives it. An empty description, an empty tag list and a null
// time are left out rather than written as empty members, so these records also show that the
// reader copes with absent ones.
Json memory(const std::string& key,
            const std::string& name,
            const std::string& category,
            const std::string& description,
            const std::string& content,
            std::vector<std::string> tags = {},
            const char* updated_at = nullptr)
{
  Json metadata = { { "name", name }, { "category", category } };
  if (!description.empty()) {
    metadata["description"] = description;
  }
  if (!tags.empty()) {
    metadata["tags"] = tags;
  }
  Json m = { { "key", key }, { "content", content }, { "metadata", metadata } };
  if (updated_at != nullptr) {
    m["updated_at"] = updated_at;
  }
  return m;
}

// Reads keys through read_fields, so an order check built on this also depends on that function
// reading "key" correctly.
std::vector<std::string> keys_of(const std::vector<Json>& memories)
{
  std::vector<std::string> keys;
  for (const Json& m : memories) {
    keys.push_back(reader::read_fields(m).key);
  }
  return keys;
}

// The same vector on every call, which the lookup test needs because it compares addresses inside
// it. The texts are balanced against each other: "deploy" stands in a name, in contents and as the
// start of "deploying", so changing one text can reorder several expected results.
const std::vector<Json>& corpus()
{
  static const std::vector<Json> memories = {
    memory("deploy-steps",
           "Deploy steps",
           "reference",
           "How we ship to production",
           "Run make deploy after the tests pass. Then tag the release.",
           { "ops" }),
    memory("build-tips",
           "Build tips",
           "project",
           "Faster local builds",
           "Use ninja; deploy is not covered.",
           { "build" }),
    memory("cafe-notes", "Café notes", "user", "", "The machine makes Crème Brûlée lattes.", { "office" }),
    memory("release-process",
           "Release process",
           "project",
           "Tagging and deploying",
           "Cut the release branch; the deploy steps follow.",
           { "ops", "release" }),
    memory("alpha-tips", "Tips", "feedback", "", "Short ones.", {}),
    memory("street-map", "Street map", "reference", "", "Die Straße hinter dem Bahnhof.", {}),
  };
  return memories;
}

} // namespace

TEST(MemorySearch, RanksByTermsThenScoreThenKey)
{
  struct Case
  {
    const char* query;
    std::vector<std::string> keys;
  };
  // For "deploy", deploy-steps leads with the word in its name, while build-tips comes last with
  // the word in its content alone. Case and accents do not matter, and "strasse" finds "Straße". A
  // query of only quotes, dots and blanks holds no term and finds nothing, rather than everything.
  const std::vector<Case> cases = {
    { "deploy", { "deploy-steps", "release-process", "build-tips" } },
    { "DePloY", { "deploy-steps", "release-process", "build-tips" } },
    // A phrase needs its words in a row: "deploy is" in build-tips does not count.
    { "\"deploy steps\"", { "deploy-steps", "release-process" } },
    // Both match both words; the weights decide.
    { "ops release", { "release-process", "deploy-steps" } },
    // Prefixes count for less than whole words.
    { "rel", { "release-process", "deploy-steps" } },
    { "creme brulee", { "cafe-notes" } },
    { "CAFÉ", { "cafe-notes" } },
    { "strasse", { "street-map" } },
    // Equal scores: by key.
    { "tips", { "alpha-tips", "build-tips" } },
    { "kubernetes", {} },
    { "  \"\" ... ", {} },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> keys;
    for (const auto& hit : reader::search_memories(corpus(), c.query)) {
      keys.push_back(reader::read_fields(corpus()[hit.index]).key);
    }
    EXPECT_EQ(keys, c.keys);
  }
  EXPECT_FALSE(reader::has_search_terms(" \"\" -- "));
  // Three memories match "deploy"; the third argument caps the hits at two.
  EXPECT_EQ(reader::search_memories(corpus(), "deploy", 2).size(), 2u);
}

TEST(MemorySearch, ShowsTheFirstMatchInContext)
{
  const auto hits = reader::search_memories(corpus(), "deploy");
  ASSERT_FALSE(hits.empty());
  // The best hit is deploy-steps. Its content is short enough to be shown whole, without an
  // ellipsis, and the mark covers bytes 9 to 15 of the context, just after "Run make ".
  const auto& hit = hits[0];
  EXPECT_EQ(hit.context, "Run make deploy after the tests pass. Then tag the release.");
  EXPECT_EQ(hit.context.substr(hit.mark_begin, hit.mark_end - hit.mark_begin), "deploy");

  // Long content: a window around the word, cut at blanks, with line breaks as blanks.
  std::string long_text;
  // About 260 bytes of filler before the word and 230 after it, so the window has to cut on both
  // sides.
  for (int i = 0; i < 30; ++i) {
    long_text += "filler" + std::to_string(i) + " ";
  }
  long_text += "the needle\nis here ";
  for (int i = 0; i < 30; ++i) {
    long_text += "after" + std::to_string(i) + " ";
  }
  const std::vector<Json> one = { memory("k", "n", "project", "", long_text) };
  const auto found = reader::search_memories(one, "needle");
  ASSERT_EQ(found.size(), 1u);
  const std::string& context = found[0].context;
  // A cut inside a word would leave a part such as "…ller0"; starting with "…filler" shows that it
  // fell at a blank.
  EXPECT_TRUE(context.starts_with("…filler")) << context;
  EXPECT_TRUE(context.ends_with("…")) << context;
  EXPECT_NE(context.find("the needle is here"), std::string::npos) << context;
  EXPECT_LT(context.size(), 120u);
  // The mark counts from the start of the context, not of the content, and so includes the bytes
  // of the leading ellipsis.
  EXPECT_EQ(context.substr(found[0].mark_begin, found[0].mark_end - found[0].mark_begin), "needle");
}

TEST(MemoryFields, OddMembersGiveWhatCanBeRead)
{
  // Each member has a type the reader does not expect. A number as key becomes its text, an object
  // as content its compact JSON, and a lone string as tags a list of one; a name that is a list
  // reads as empty, and a time that does not parse stays unset.
  const Json odd = Json::parse(R"({"key": 12, "content": {"steps": [1, 2]},
    "metadata": {"name": ["x"], "category": null, "tags": "solo", "description": 5},
    "created_at": "yesterday"})");
  const reader::MemoryFields fields = reader::read_fields(odd);
  EXPECT_EQ(fields.key, "12");
  EXPECT_EQ(fields.content, R"({"steps":[1,2]})");
  EXPECT_EQ(fields.name, "");
  EXPECT_EQ(fields.category, "");
  EXPECT_EQ(fields.tags, std::vector<std::string>{ "solo" });
  EXPECT_FALSE(fields.time_ms);

  const reader::MemoryFields bare = reader::read_fields(Json::parse(R"({"metadata": "none"})"));
  EXPECT_EQ(bare.key, "");
  EXPECT_EQ(bare.content, "");
  // Nothing in them stops a search or a page.
  const std::vector<Json> list = { odd, Json::parse(R"({"metadata": "none"})"), corpus()[0] };
  // Only the first record holds "solo", and only as its tag, so the tag has to be searched even
  // when it was not written as a list.
  EXPECT_EQ(reader::search_memories(list, "solo").size(), 1u);
  EXPECT_EQ(reader::page_of(list, std::nullopt, 0).items.size(), 3u);
}

TEST(MemoryTimes, Rfc3339)
{
  EXPECT_EQ(reader::parse_rfc3339("1970-01-01T00:00:00Z"), 0);
  // The same instant twice: 14:00 at +02:00 is 12:00 UTC, and .25 and .250 are both 250 ms.
  EXPECT_EQ(reader::parse_rfc3339("2026-05-01T12:00:00.25Z"),
            reader::parse_rfc3339("2026-05-01T14:00:00.250+02:00"));
  // 11017 days after the epoch, in milliseconds: 10957 days up to 2000, then 31 for January and 29
  // for February, since 2000 is a leap year.
  EXPECT_EQ(reader::parse_rfc3339("2000-03-01T00:00:00Z"), 951868800000);
  // Each text breaks one rule: nothing at all, no time, no zone, month 13, text after the zone, a
  // dot without digits, an offset without its colon.
  for (const char* bad : { "",
                           "2026-05-01",
                           "2026-05-01T12:00:00",
                           "2026-13-01T00:00:00Z",
                           "2026-05-01T12:00:00Zjunk",
                           "2026-05-01T12:00:00.Z",
                           "2026-05-01T12:00:00+0200" }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(reader::parse_rfc3339(bad));
  }
}

TEST(MemoryList, FiltersAndPutsTheNewestFirst)
{
  std::vector<Json> memories = {
    memory("untimed-1", "a", "project", "", "", { "x" }),
    memory("old", "b", "project", "", "", { "x", "y" }, "2026-01-01T00:00:00Z"),
    memory("new", "c", "project", "", "", { "x" }, "2026-01-01T01:30:00+01:00"), // 00:30 UTC
    memory("untimed-2", "d", "user", "", "", { "y" }),
    memory("newest", "e", "user", "", "", {}, "2026-02-01T00:00:00Z"),
  };
  // Only created_at, and inside the metadata: read too.
  memories.push_back(
    Json::parse(R"({"key": "meta-time", "metadata": {"created_at": "2026-01-15T00:00:00Z"}})"));
  // Times are compared as instants, and records without one come after all that have one.
  EXPECT_EQ(keys_of(reader::filter_and_order(memories, {})),
            (std::vector<std::string>{ "newest", "meta-time", "new", "old", "untimed-1", "untimed-2" }));
  EXPECT_EQ(keys_of(reader::filter_and_order(memories, { .category = "project" })),
            (std::vector<std::string>{ "new", "old", "untimed-1" }));
  // A memory must carry every tag asked for: "new" has only x and drops out.
  EXPECT_EQ(keys_of(reader::filter_and_order(memories, { .tags = { "x", "y" } })),
            std::vector<std::string>{ "old" });
  // Categories match exactly, case included.
  EXPECT_EQ(keys_of(reader::filter_and_order(memories, { .category = "Project" })),
            std::vector<std::string>{});
}

TEST(MemoryLookup, UnknownKeysNameTheNearest)
{
  EXPECT_EQ(reader::find_memory(corpus(), "build-tips"), &corpus()[1]);
  EXPECT_EQ(reader::find_memory(corpus(), "Build-Tips"), nullptr);
  // A key holding the text comes before a closer spelling; then by distance.
  const std::vector<Json> few = { memory("deploy-steps-for-prod", "", "", "", ""),
                                  memory("deplay", "", "", "", ""),
                                  memory("build-tips", "", "", "", "") };
  // "deplay" is one letter away from "deploy", yet it comes second because the first key contains
  // the whole text.
  EXPECT_EQ(reader::unknown_key_message(few, "deploy"),
            "No memory with key 'deploy'; the nearest: deploy-steps-for-prod, deplay, build-tips.");
  EXPECT_EQ(reader::nearest_keys(corpus(), "buld-tips", 1), std::vector<std::string>{ "build-tips" });
  EXPECT_EQ(reader::unknown_key_message({}, "x"), "No memory with key 'x'; the project holds no memories.");
}

TEST(MemoryPages, CursorWalksEveryMemoryOnce)
{
  std::vector<Json> memories;
  for (int i = 0; i < 45; ++i) {
    memories.push_back(memory("m" + std::to_string(i), "Memory " + std::to_string(i), "project", "", "text"));
  }
  std::vector<std::string> seen;
  std::optional<std::string> cursor;
  std::vector<std::size_t> sizes;
  do {
    // A limit of 0 means the default page size, which the sizes below show to be 20. The first
    // call has no cursor, and the loop ends at the page that gives none.
    const reader::Page page = reader::page_of(memories, cursor, 0);
    sizes.push_back(page.items.size());
    for (const Json& item : page.items) {
      seen.push_back(item["key"]);
    }
    cursor = page.next_cursor;
  } while (cursor);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{ 20, 20, 5 }));
  EXPECT_EQ(seen, keys_of(memories));

  // The list changes between pages: a new memory comes first and one already given goes.
  const reader::Page first = reader::page_of(memories, std::nullopt, 10);
  ASSERT_TRUE(first.next_cursor);
  std::vector<Json> changed = memories;
  // The first page gave m0 to m9. Removing m3 moves m10 to index 9 and the insertion moves it back
  // to 10; the second page must start there, without repeating m9 or showing "fresh".
  changed.erase(changed.begin() + 3);
  changed.insert(changed.begin(), memory("fresh", "Fresh", "project", "", "text"));
  const reader::Page second = reader::page_of(changed, first.next_cursor, 10);
  ASSERT_FALSE(second.items.empty());
  EXPECT_EQ(second.items[0]["key"], "m10");
}

TEST(MemoryPages, CappedInBytesAndNeverWholeContents)
{
  // Description and content are 5000 bytes each, so the byte cap ends a page before the limit of
  // 20 is reached.
  std::vector<Json> memories;
  const std::string big(5000, 'x');
  for (int i = 0; i < 40; ++i) {
    memories.push_back(memory("k" + std::to_string(i), "n", "project", big, big));
  }
  std::size_t total = 0;
  std::optional<std::string> cursor;
  do {
    const reader::Page page = reader::page_of(memories, cursor, 20);
    // An assertion that leaves the test, since an empty page that still gave a cursor could keep
    // this loop running.
    ASSERT_FALSE(page.items.empty());
    EXPECT_LE(Json(page.items).dump().size(), reader::PAGE_BYTES);
    EXPECT_LT(page.items.size(), 20u);
    for (const Json& item : page.items) {
      EXPECT_EQ(item["preview"], std::string(200, 'x') + "…");
    }
    total += page.items.size();
    cursor = page.next_cursor;
  } while (cursor);
  // What the cap keeps off one page must come on a later one, so all 40 are still given.
  EXPECT_EQ(total, 40u);
  std::size_t more = 0;
  // Every name is "n", so all 40 match; those that do not fit are counted in `more` instead of
  // being dropped silently.
  const auto results = reader::search_page(memories, "n", 20, more);
  EXPECT_LE(Json(results).dump().size(), reader::PAGE_BYTES);
  EXPECT_EQ(results.size() + more, 40u);
}

TEST(MemoryPages, MalformedCursorsAreRefused)
{
  const std::vector<Json> memories = { corpus()[0] };
  const std::string message =
    "The cursor is not one that list_memories gave; call list_memories without a cursor to start again.";
  // The empty string is among them: it is a malformed cursor, unlike an absent one, which starts
  // at the first page.
  for (const char* cursor : { "", "x", "c", "c3a", "cZZZZ", "c616263", "c3a6b", "c2d313a6b" }) {
    SCOPED_TRACE(cursor);
    EXPECT_THROW_MSG(reader::page_of(memories, std::string(cursor), 0), std::invalid_argument, message);
  }
}
