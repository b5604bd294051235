/*
 * Runs save_memory with its real HTTP client against a local recording server and checks both what
 * is returned and what was sent. A save derives or takes a key, fetches the stored memories,
 * refuses a duplicate, detects the agent and only then uploads; force leaves out the fetch.
 * Answers are prepared before the call, and requests pile up in the server over a whole test, so
 * the counts below are running totals. Slug derivation and the category list are checked without a
 * server.
 */
#include "host/protocol/http_client.hpp"
#include "services/memory_writer/memory_writer.hpp"
#include "services/memory_writer/memory_writer_detail.hpp"
#include "support/environment.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/recording_server.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace memory_writer = zelkor_precommit::services::memory_writer;
using memory_writer::save_memory;
using memory_writer::SaveMemoryOptions;
using memory_writer::slugify_memory_key;
using zelkor_precommit::Json;
using zelkor_precommit::protocol::http_client::ApiError;
using zelkor_test::RecordingServer;

namespace {

// Follows "A memory with key '" and the key, so it begins with the closing quote.
const std::string DUPLICATE_SUFFIX =
  "' already exists. Overwrite it with force, or use a different name/key.";

} // namespace

struct SlugCase
{
  const char* label;
  std::string name;
  std::string key;
};

TEST(SlugifyMemoryKey, DerivesKeys)
{
  // A run of characters outside the slug alphabet becomes one hyphen, while hyphens and
  // underscores already present are kept: "a - b" has a blank on each side of its hyphen and gives
  // three. Separators are trimmed from the ends, also after the cut to 40: 39 letters, a blank and
  // more text would be cut right behind the new hyphen, leaving 39. With nothing left the key is
  // "memory". The invalid-bytes literal is split because a hex escape would otherwise take in the
  // following b.
  const std::vector<SlugCase> cases = {
    { "punctuation run", "My Memory!", "my-memory" },
    { "non-ASCII letter", "Café au lait", "caf-au-lait" },
    { "blanks and underscores around", "  _Hello World_  ", "hello-world" },
    { "blanks around a hyphen", "a - b", "a---b" },
    { "separators kept inside", "snake_case__name-x", "snake_case__name-x" },
    { "separator runs are not merged", "a_-_b", "a_-_b" },
    { "only punctuation", "!!!", "memory" },
    { "empty", "", "memory" },
    { "blanks only", "   \t\n ", "memory" },
    { "only separators", "-_-", "memory" },
    { "cut ends on a blank", std::string(39, 'a') + " bbbbbb", std::string(39, 'a') },
    { "cut ends on an underscore", std::string(39, 'a') + "_bbbbbb", std::string(39, 'a') },
    { "45 letters", std::string(45, 'x'), std::string(40, 'x') },
    { "digits and dots", "Release 2.0", "release-2-0" },
    { "control characters", "Tab\tNew\nline", "tab-new-line" },
    // Lower-casing that yields ASCII: KELVIN SIGN is k, I WITH DOT ABOVE is i plus a combining
    // dot, which is then replaced.
    { "KELVIN SIGN", "\u212Aelvin", "kelvin" },
    { "KELVIN SIGN alone", "\u212A", "k" },
    { "I WITH DOT ABOVE", "\u0130stanbul", "i-stanbul" },
    // Every other non-ASCII letter lower-cases to something outside a-z.
    { "fullwidth letters", "\uFF21\uFF22\uFF23 fullwidth", "fullwidth" },
    { "ANGSTROM SIGN", "\u212B ok", "ok" },
    { "Greek", "\u03A3\u0391\u03A3", "memory" },
    { "dotless i", "\u0131d", "d" },
    { "emoji", "\U0001F680 Launch", "launch" },
    { "Unicode blanks at the ends", "\u3000\u00A0x y\u2003\u0085", "x-y" },
    { "invalid bytes",
      "a\xFF\xFE"
      "b",
      "a-b" },
    { "truncated sequence at the end", "ab\xE2\x84", "ab" },
    { "overlong encoding of /", "\xC0\xAF", "memory" },
    { "encoded surrogate", "x\xED\xA0\x80y", "x-y" },
  };
  for (const SlugCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(slugify_memory_key(c.name), c.key);
  }
}

TEST(ValidMemoryCategories, AreTheFourInOrder)
{
  // Order matters as well as content, since the refusal message lists the categories in this same
  // order.
  const std::vector<std::string_view> categories(memory_writer::VALID_MEMORY_CATEGORIES.begin(),
                                                 memory_writer::VALID_MEMORY_CATEGORIES.end());
  EXPECT_EQ(categories, (std::vector<std::string_view>{ "user", "feedback", "project", "reference" }));
}

// Members are built in order and destroyed in reverse, so the agent variables are gone before the
// server starts and come back only after it has been destroyed.
class SaveMemory : public ::testing::Test
{
protected:
  // No agent, whatever runs the tests.
  const zelkor_test::ScopedEnvironment m_no_agent{ zelkor_test::agent_free_environment() };
  Json save(const SaveMemoryOptions& options, const Json& project = 42)
  {
    return save_memory(project, "test-key", server.base_url(), options);
  }

  // Fields not named here keep their defaults; tests then change just the ones they are about.
  static SaveMemoryOptions named(std::string name)
  {
    return { .name = std::move(name), .content = "the content", .source_tool = "test-tool" };
  }

  RecordingServer server;
};

TEST_F(SaveMemory, FetchesThenUploadsThePayloadInOrder)
{
  server.answer_post(201, R"({"id": 7, "status": "created"})");
  SaveMemoryOptions options = named("My Memory!");
  options.description = "why it matters";
  // Unsorted and with a repeated tag, so sorting or removing duplicates would change the expected
  // payload.
  options.tags = std::vector<std::string>{ "b", "a", "b" };

  // The result starts with the key, followed by the members of the service's answer in their own
  // order.
  const Json result = save(options);

  EXPECT_EQ(result.dump(), R"({"key":"my-memory","id":7,"status":"created"})");
  const auto requests = server.requests();
  // Fatal, because the indexing below needs both requests to exist.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/projects/42/memories");
  EXPECT_EQ(requests[0].authorization, "Bearer test-key");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/projects/42/memories");
  EXPECT_EQ(requests[1].authorization, "Bearer test-key");
  // Member order is part of the payload, so the whole text is compared.
  EXPECT_EQ(
    Json::parse(requests[1].body).dump(),
    R"({"key":"my-memory","content":"the content","metadata":{"name":"My Memory!","category":"project",)"
    R"("source_agent":null,"source_tool":"test-tool","description":"why it matters","tags":["b","a","b"]}})");
}

TEST_F(SaveMemory, EmptyDescriptionAndTagsAreLeftOut)
{
  SaveMemoryOptions options = named("n");
  options.category = "reference";
  options.description = "";
  // Set but empty, which must give the same payload as not set: neither member appears, whereas
  // source_agent is written even when it is null.
  options.tags = std::vector<std::string>{};
  save(options);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Json::parse(requests[1].body)["metadata"].dump(),
            R"({"name":"n","category":"reference","source_agent":null,"source_tool":"test-tool"})");
}

TEST_F(SaveMemory, DetectedAgentIsStampedWhateverTheCallerSays)
{
  {
    // Overrides the fixture's cleaned environment for this one save; the inner scope puts the
    // variable back before the checks.
    const zelkor_test::ScopedEnv codex("CODEX_HOME", "/somewhere");
    save(named("n"));
  }

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Json::parse(requests[1].body)["metadata"]["source_agent"], "codex");
}

TEST_F(SaveMemory, ExplicitKeyIsUsedVerbatimAndAnEmptyOneIsDerived)
{
  // Has 61 characters, capitals and blanks, so both the 40-character cut and the slug rules would
  // alter it if they were applied to explicit keys.
  const std::string long_key = "Not A Slug " + std::string(50, 'Z');
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
    { long_key, long_key },
    { "Keep_Me", "Keep_Me" },
    { "", "my-name" },
    { std::nullopt, "my-name" },
  };
  // The last two cases both save "my-name" in one test, which works only as long as the fetch does
  // not report earlier uploads.
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(expected);
    SaveMemoryOptions options = named("My Name");
    options.key = key;
    EXPECT_EQ(save(options)["key"], expected);
    EXPECT_EQ(Json::parse(server.requests().back().body)["key"], expected);
  }
}

TEST_F(SaveMemory, InvalidCategoryIsRefusedBeforeAnyRequest)
{
  // Near misses in case, number and blanks: the match is exact, and an empty category is refused
  // instead of falling back to the default.
  for (const std::string category : { "Project", "USER", "", "projects", " project" }) {
    SCOPED_TRACE(category);
    SaveMemoryOptions options = named("n");
    options.category = category;
    EXPECT_THROW_MSG(save(options),
                     std::invalid_argument,
                     "Invalid category '" + category +
                       "'. Must be one of: user, feedback, project, reference");
  }
  // Stands after the loop, so it covers every refused category at once.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SaveMemory, ExistingKeyIsRefusedWithoutUpload)
{
  // The match is the second entry, so a check that looked only at the first would miss it.
  server.answer_get(200, R"([{"key": "other"}, {"key": "my-memory", "content": "old"}])");
  EXPECT_THROW_MSG(
    save(named("My Memory")), std::invalid_argument, "A memory with key 'my-memory" + DUPLICATE_SUFFIX);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

TEST_F(SaveMemory, OnlyAnExactlyEqualStoredKeyIsADuplicate)
{
  // Wrapped in "memories" as well, since the service may answer either way.
  server.answer_get(
    200, R"({"memories": [{"key": "My-Memory"}, {"name": "my-memory"}, {"key": null}, {"key": 5}, "x"]})");
  // None of the five entries equals "my-memory": one differs in case, one has the text under
  // another member, two have keys that are not strings, and the last is not an object.
  EXPECT_EQ(save(named("my memory"))["key"], "my-memory");
  ASSERT_EQ(server.requests().size(), 2u);

  // The stored key is the number 5 and this one is the text "5"; comparing without regard to type
  // would refuse it.
  SaveMemoryOptions options = named("five");
  options.key = "5";
  EXPECT_EQ(save(options)["key"], "5");
}

TEST_F(SaveMemory, ForceSkipsTheFetchAndOverwrites)
{
  // This list would refuse the save if it were fetched; the single POST recorded below shows that
  // it was not.
  server.answer_get(200, R"([{"key": "my-memory"}])");
  SaveMemoryOptions options = named("My Memory");
  options.force = true;
  EXPECT_EQ(save(options)["key"], "my-memory");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
}

TEST_F(SaveMemory, ResponseKeyReplacesTheKeyInPlace)
{
  // The answer puts id before key, yet the result keeps key in first place and changes only its
  // value.
  server.answer_post(200, R"({"id": 3, "key": "resolved-key", "version": 2})");
  EXPECT_EQ(save(named("asked")).dump(), R"({"key":"resolved-key","id":3,"version":2})");
}

TEST_F(SaveMemory, NonObjectResponseAddsNothing)
{
  // Valid JSON without members to merge, so the result holds the key alone and the save still
  // succeeds.
  for (const char* body : { "[1, 2]", "\"stored\"", "null", "17" }) {
    SCOPED_TRACE(body);
    server.answer_post(201, body);
    EXPECT_EQ(save(named("plain")).dump(), R"({"key":"plain"})");
  }
}

TEST_F(SaveMemory, ServiceFailuresPassThrough)
{
  server.answer_get(500, R"({"detail": "broken"})");
  EXPECT_THROW(save(named("n")), ApiError);
  ASSERT_EQ(server.requests().size(), 1u); // a failed fetch means no upload

  server.answer_get(200, "[]");
  // The fetch now succeeds, so this save adds two requests to the earlier one: three in all.
  server.answer_post(400, R"({"detail": "refused"})");
  EXPECT_THROW(save(named("n")), ApiError);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(SaveMemory, ProjectIdIsOnePathSegment)
{
  for (const std::string project : { "team/one", "a?b#c", "x y" }) {
    SCOPED_TRACE(project);
    save(named("n"), project);
    const std::string target = server.requests().back().target;
    EXPECT_TRUE(target.starts_with("/api/projects/")) << target;
    EXPECT_TRUE(target.ends_with("/memories")) << target;
    // 14 is the length of "/api/projects/" and 9 that of "/memories". For
    // "/api/projects/42/memories", 25 characters long, this leaves 25 - 14 - 9 = 2 characters,
    // "42". A separator left unescaped in the project id would show up in this part.
    const std::string segment = target.substr(14, target.size() - 14 - 9);
    EXPECT_EQ(segment.find_first_of("/?# "), std::string::npos) << target;
  }
}

TEST_F(SaveMemory, BigAndOddContentArrivesUnchanged)
{
  SaveMemoryOptions options = named("\u540D\u524D \u212A");
  // 2 MiB of text, then characters that JSON must escape (newline, quote, backslash, a control
  // byte) and one non-ASCII letter.
  options.content = std::string(2 << 20, 'c') + "\n\u00E9\"\\\x01";
  options.force = true;
  // The two leading characters and the blank become a hyphen that is trimmed away, and KELVIN SIGN
  // lower-cases to k.
  EXPECT_EQ(save(options)["key"], "k");
  const Json payload = Json::parse(server.requests().back().body);
  EXPECT_EQ(payload["content"], options.content);
  EXPECT_EQ(payload["metadata"]["name"], options.name);
}

// The order of the calls out, with the real client and registry observed from outside.
TEST_F(SaveMemory, AgentIsDetectedAfterTheDuplicateCheckAndBeforeTheUpload)
{
  auto services = memory_writer::detail::default_services();
  std::vector<std::size_t> requests_seen_at_detection;
  auto real_detect = services.detect_source_agent_name;
  // Wraps the real detection and notes how many requests had arrived when it ran. The lambda holds
  // references to locals, so it must not outlive this test.
  services.detect_source_agent_name = [&] {
    requests_seen_at_detection.push_back(server.requests().size());
    return real_detect();
  };

  memory_writer::detail::save_memory(services, 42, "k", server.base_url(), named("first"));
  // One request means that the fetch was done and the upload had not yet been sent.
  EXPECT_EQ(requests_seen_at_detection, std::vector<std::size_t>{ 1 });

  server.answer_get(200, R"([{"key": "first"}])");
  EXPECT_THROW(memory_writer::detail::save_memory(services, 42, "k", server.base_url(), named("first")),
               std::invalid_argument);
  EXPECT_EQ(requests_seen_at_detection.size(), 1u); // a refused write detects nothing
}
