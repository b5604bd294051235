/*
 * Writes checkpoint documents into a temporary repository and checks how a root manifest and its
 * session documents become one metadata object. The untyped reads go through the adapter and
 * mostly compare dumped Json, where member order counts; the typed ones call find_checkpoint and
 * then read_session_metadata and compare fields. Both follow the same rules: the first readable
 * session supplies the identity values, a nonzero root token aggregate is kept, and a zero one
 * gives way to the sessions' sum. Documents must be set before the read that looks for them.
 */
#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/read/checkpoint_metadata.hpp"
#include "support/checkpoint_repo.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using zelkor_test::CheckpointRepo;

namespace {

// The id's first two characters name the outer directory and the rest the inner one, so k_id and
// k_dir have to change together.
constexpr const char* k_id = "a1b2c3d4";
constexpr const char* k_dir = "a1/b2c3d4";

// Expects rest to bring its leading slash: /0/metadata.json becomes a1/b2c3d4/0/metadata.json.
std::string at(const std::string& rest)
{
  return std::string(k_dir) + rest;
}

// Each session reports 2 output tokens, so a summed output also tells how many sessions were
// counted. The cli_version is one that must not reach the composed metadata.
std::string session_doc(const std::string& session_id, const std::string& model, int input_tokens)
{
  return Json{
    { "session_id", session_id },
    { "model", model },
    { "agent", "Claude Code" },
    { "turn_id", "t-" + session_id },
    { "token_usage", { { "input_tokens", input_tokens }, { "output_tokens", 2 } } },
    { "initial_attribution", { { "agent_lines", 10 } } },
    { "cli_version", "9.9" }
  }.dump();
}

MaybeJson read(const CheckpointRepo& repo, const std::string& id = k_id)
{
  return EntireAdapter()._read_checkpoint_metadata(id, repo.root());
}

} // namespace

TEST(CheckpointMetadata, CurrentLayoutComposesRootAndPrimarySession)
{
  CheckpointRepo repo;
  // Session paths count from the top of the checkpoint tree, with or without a leading slash. The
  // nonzero input count of 120 keeps the root's aggregate, though the sessions add up to 6 input
  // and 6 output tokens.
  const Json root = { { "cli_version", "0.4.2" },
                      { "model", "root-model" },
                      { "checkpoints_count", 3 },
                      { "files_touched", { "a.py" } },
                      { "sessions",
                        { { { "metadata", "/" + at("/0/metadata.json") } },
                          { { "metadata", "/" + at("/1/metadata.json") } },
                          { { "metadata", at("/2/metadata.json") } } } },
                      { "token_usage", { { "input_tokens", 120 }, { "output_tokens", 0 } } } };
  repo.set_checkpoints({ { at("/metadata.json"), root.dump() },
                         { at("/0/metadata.json"), session_doc("s0", "m0", 1) },
                         { at("/1/metadata.json"), session_doc("s1", "m1", 2) },
                         { at("/2/metadata.json"), session_doc("s2", "m2", 3) } });
  const auto meta = read(repo);
  ASSERT_TRUE(meta);
  // Root members in the root's order; the session's identity values replace the root's in place,
  // new ones are appended; the session's other members (cli_version here) are not taken.
  Json expected = root;
  // The comparison below is on dumped text, so the new members are assigned in the order in which
  // they are to be appended; model already exists and keeps its place.
  expected["model"] = "m0";
  expected["session_id"] = "s0";
  expected["agent"] = "Claude Code";
  expected["initial_attribution"] = { { "agent_lines", 10 } };
  expected["turn_id"] = "t-s0";
  EXPECT_EQ(meta->dump(), expected.dump());
}

TEST(CheckpointMetadata, UnreadableSessionsAreSkipped)
{
  CheckpointRepo repo;
  // Five of the seven entries give no session: a document that does not exist, a bare string, an
  // entry without metadata, a path with a parent step, and a document that is an array.
  const Json root = { { "sessions",
                        { { { "metadata", "/" + at("/0/metadata.json") } },
                          "not an entry",
                          { { "transcript", "/x" } },
                          { { "metadata", "/../" + at("/2/metadata.json") } },
                          { { "metadata", "/" + at("/3/metadata.json") } },
                          { { "metadata", "/" + at("/4/metadata.json") } },
                          { { "metadata", "/" + at("/5/metadata.json") } } } },
                      { "token_usage", { { "input_tokens", 0 } } } };
  // Session 2 exists, so its 100 input tokens would show in the sum if the parent step were
  // resolved. Sessions 4 and 5 alone give 7 + 3 = 10 input and 2 + 2 = 4 output tokens, and
  // session 4, the first readable one, supplies the identity.
  repo.set_checkpoints({ { at("/metadata.json"), root.dump() },
                         { at("/2/metadata.json"), session_doc("s2", "m2", 100) },
                         { at("/3/metadata.json"), "[1, 2]" },
                         { at("/4/metadata.json"), session_doc("s4", "m4", 7) },
                         { at("/5/metadata.json"), session_doc("s5", "m5", 3) } });
  const auto meta = read(repo);
  ASSERT_TRUE(meta);
  EXPECT_EQ((*meta)["session_id"], "s4");
  EXPECT_EQ((*meta)["model"], "m4");
  // The root's aggregate is all zero, so the readable sessions' sum stands in for it.
  EXPECT_EQ(
    (*meta)["token_usage"].dump(),
    R"({"input_tokens":10,"output_tokens":4,"cache_read_tokens":0,"cache_creation_tokens":0,"api_call_count":0})");
  // The eight characters of k_id fit neither id form, but as the commit's single trailer value
  // they are used as written.
  EXPECT_EQ(EntireAdapter().get_agent_session_id_for_commit(repo.commit_with_checkpoint(k_id), repo.root()),
            "s4");
}

TEST(CheckpointMetadata, SessionNullOverridesRootValue)
{
  CheckpointRepo repo;
  repo.set_checkpoints(
    { { at("/metadata.json"),
        Json{ { "model", "root" }, { "sessions", { { { "metadata", at("/0/metadata.json") } } } } }.dump() },
      { at("/0/metadata.json"), R"({"model": null})" } });
  const auto meta = read(repo);
  ASSERT_TRUE(meta);
  // A null present in the session counts as a value; a merge that skipped nulls would bring back
  // the root's model.
  EXPECT_TRUE((*meta)["model"].is_null());
  // Nothing resolves: the member is set all the same, to null.
  ASSERT_TRUE(meta->contains("token_usage"));
  EXPECT_TRUE((*meta)["token_usage"].is_null());
}

TEST(CheckpointMetadata, ManifestsThatFallBackOrStandAlone)
{
  // Reached through the older layout, this document comes back as it stands: its zero token_usage
  // is neither replaced nor filled up with the other counts.
  const std::string one = R"({"session_id": "older-1", "token_usage": {"input_tokens": 0}})";
  struct Case
  {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<std::string> expected;
  };
  // A manifest with an empty session list falls back to the older numbered documents, 0/ before
  // 1/, passing over one that is not an object. A manifest whose sessions member is absent or no
  // array is returned unchanged, whatever its token_usage holds. In the last row checkpoint data
  // exists, but nothing lies under this checkpoint's directory.
  const std::vector<Case> cases = {
    { "empty sessions, older 1/",
      { { at("/metadata.json"), R"({"sessions": []})" }, { at("/1/metadata.json"), one } },
      one },
    { "older 0/ before 1/",
      { { at("/0/metadata.json"), R"({"session_id": "older-0"})" }, { at("/1/metadata.json"), one } },
      R"({"session_id": "older-0"})" },
    { "older 0/ not an object", { { at("/0/metadata.json"), "3" }, { at("/1/metadata.json"), one } }, one },
    { "root without sessions",
      { { at("/metadata.json"), R"({"x": 1, "token_usage": "raw"})" } },
      R"({"x": 1, "token_usage": "raw"})" },
    { "sessions not an array",
      { { at("/metadata.json"), R"({"sessions": {"a": 1}})" } },
      R"({"sessions": {"a": 1}})" },
    { "root is an array", { { at("/metadata.json"), "[{}]" } }, std::nullopt },
    { "nothing at all", { { "zz/other", "{}" } }, std::nullopt },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckpointRepo repo;
    repo.set_checkpoints(c.files);
    const auto meta = read(repo);
    if (c.expected) {
      ASSERT_TRUE(meta);
      // Parsing and dumping the expected text drops its spacing but keeps the member order, so
      // order is compared too.
      EXPECT_EQ(meta->dump(), Json::parse(*c.expected).dump());
    } else {
      EXPECT_FALSE(meta);
    }
  }
}

TEST(CheckpointMetadata, NoUsableSessionPathsResolveFromRootAlone)
{
  CheckpointRepo repo;
  const Json root = {
    { "sessions", { { { "transcript", "/t" } }, { { "metadata", "/a/../b" } }, { { "metadata", 5 } } } },
    { "token_usage", { { "output_tokens", 9 } } }
  };
  // Resolving /a/../b would lead to b, which holds a readable session document; the absent
  // session_id below shows that a path with a parent step is refused, not normalized.
  repo.set_checkpoints({ { at("/metadata.json"), root.dump() }, { "b", session_doc("s", "m", 1) } });
  const auto meta = read(repo);
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->contains("session_id"));
  EXPECT_EQ((*meta)["token_usage"], root["token_usage"]);
  EXPECT_FALSE(
    EntireAdapter().get_agent_session_id_for_commit(repo.commit_with_checkpoint(k_id), repo.root()));
}

TEST(CheckpointMetadata, CheckpointIdWithMultibyteCharacters)
{
  CheckpointRepo repo;
  // The id is split by characters, not bytes: the accented letter takes two bytes, so the outer
  // directory is that letter plus a. Cutting after two bytes would look under the letter alone.
  // The literal is in two pieces because the hex escape would otherwise swallow the a as another
  // digit.
  repo.set_checkpoints({ { "\xC3\xA9"
                           "a/bc/0/metadata.json",
                           R"({"session_id": "accent"})" } });
  EXPECT_EQ(EntireAdapter().get_agent_session_id_for_commit(repo.commit_with_checkpoint("\xC3\xA9"
                                                                                        "abc"),
                                                            repo.root()),
            "accent");
}

TEST(CheckpointMetadata, SessionIdValues)
{
  // Blank text counts as no id, but a usable value keeps its surrounding spaces, and a number is
  // not turned into text.
  const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
    { "  sid-1  ", "  sid-1  " }, { "sid", "sid" },    { "   ", std::nullopt },
    { "", std::nullopt },         { 5, std::nullopt }, { nullptr, std::nullopt },
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    CheckpointRepo repo;
    // No root manifest is written, so the id is found by way of the older layout.
    repo.set_checkpoints({ { at("/0/metadata.json"), Json{ { "session_id", value } }.dump() } });
    EXPECT_EQ(EntireAdapter().get_agent_session_id_for_commit(repo.commit_with_checkpoint(k_id), repo.root()),
              expected);
  }
  CheckpointRepo bare;
  EXPECT_FALSE(EntireAdapter().get_agent_session_id_for_commit(bare.commit("no trailer"), bare.root()));
}

namespace {

// The session read works on the checkpoint that find_checkpoint returns, so the two calls cannot
// be swapped. The context ends with this function while callers go on using the result, which
// therefore must not depend on it.
detail::Checkpoint read_typed(const CheckpointRepo& repo, const std::vector<std::string>& ids = { k_id })
{
  detail::ReadContext context(repo.root());
  auto checkpoint = detail::find_checkpoint(context, ids);
  detail::read_session_metadata(context, checkpoint);
  return checkpoint;
}

} // namespace

TEST(CheckpointFields, SessionMembersOfAnotherTypeReadAsMissing)
{
  using detail::SessionMetadata;
  using detail::TokenUsage;
  using detail::UsageCounts;
  struct Case
  {
    const char* document;
    SessionMetadata expected;
  };
  // The first row gives the counts and starts different numbers, so two swapped members would
  // show; its positional counts follow the member order of UsageCounts. In the second row wrong
  // types and a negative start read as missing, not as errors, and in the last a document that is
  // no object leaves all fields empty.
  const std::vector<Case> cases = {
    { R"({"agent": "Codex", "session_id": " s ", "created_at": "2025-01-02", "model": "m",
          "token_usage": {"input_tokens": 1, "cache_creation_tokens": 2, "cache_read_tokens": 3,
                          "output_tokens": 4, "cache_creation_1h_tokens": 5, "api_call_count": 6,
                          "model": "tm", "subagent_tokens": {"input_tokens": 7, "model": "sm"}},
          "checkpoint_transcript_start": 8, "token_transcript_start": 9, "compact_transcript_start": 10})",
      { .agent = "Codex",
        .session_id = " s ",
        .created_at = "2025-01-02",
        .model = "m",
        .token_usage = TokenUsage{ .counts = { 1, 2, 3, 4, 5, 6, "tm" },
                                   .subagent = UsageCounts{ .input_tokens = 7, .model = "sm" } },
        .transcript_start = 8,
        .token_transcript_start = 9,
        .compact_transcript_start = 10 } },
    { R"({"agent": ["Codex"], "session_id": 5, "created_at": null, "model": {"name": "m"},
          "token_usage": "lots", "checkpoint_transcript_start": [8], "token_transcript_start": -3,
          "compact_transcript_start": true})",
      {} },
    // Counts read as safe_int reads them; a start of 0 falls back to the older member; an empty
    // sub-agent object is none.
    { R"({"token_usage": {"input_tokens": "7", "output_tokens": 2.5, "model": 3, "subagent_tokens": {}},
          "checkpoint_transcript_start": 0, "transcript_lines_at_start": "4"})",
      { .token_usage = TokenUsage{ .counts = { .input_tokens = 7, .output_tokens = 2 } },
        .transcript_start = 4 } },
    { "[]", {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(detail::read_session_fields(Json::parse(c.document)), c.expected);
  }
}

TEST(CheckpointFields, TypedReadIsTheComposedMetadata)
{
  // Each checkpoint's typed fields are what the composed metadata holds, read by the same rules.
  const std::string session0 = R"({"model": 7, "session_id": "s0", "initial_attribution": {"agent_lines": "3",
    "agent_percentage": true}, "token_usage": {"input_tokens": 2}, "cli_version": "ignored"})";
  // The second path differs from the first only by its ./ step and leads to the same document, so
  // one document is listed twice.
  const std::string listed = Json{
    { "cli_version", 1 },
    { "model", "root" },
    { "files_touched", { "a", 2, "b" } },
    { "initial_attribution", { { "agent_lines", 1 } } },
    { "sessions",
      { { { "metadata", at("/0/metadata.json") } },
        { { "metadata", "./" + at("/0/metadata.json") } },
        { { "metadata", at("/1/metadata.json") } } } },
    { "token_usage", { { "input_tokens", 0 } } }
  }.dump();
  struct Case
  {
    const char* name;
    std::map<std::string, std::string> files;
    bool usable;
  };
  // An empty object is a document that was found but gives no usable fields, in either layout.
  const std::vector<Case> cases = {
    { "current layout, a shared document",
      { { at("/metadata.json"), listed },
        { at("/0/metadata.json"), session0 },
        { at("/1/metadata.json"), R"({"token_usage": {"input_tokens": 5}})" } },
      true },
    { "older layout", { { at("/1/metadata.json"), session0 } }, true },
    { "root without sessions",
      { { at("/metadata.json"), R"({"model": null, "files_touched": "a"})" } },
      true },
    { "empty document", { { at("/0/metadata.json"), "{}" } }, false },
    { "empty root", { { at("/metadata.json"), "{}" } }, false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckpointRepo repo;
    repo.set_checkpoints(c.files);
    const auto checkpoint = read_typed(repo);
    const MaybeJson composed = detail::checkpoint_metadata(checkpoint);
    ASSERT_EQ(checkpoint.fields.has_value(), c.usable);
    if (c.usable) {
      ASSERT_TRUE(composed);
      // Reading the composed Json back must give the same fields, which ties the two readers
      // together: a rule changed in one alone fails here.
      EXPECT_EQ(checkpoint.fields, detail::read_checkpoint_fields(*composed));
    }
  }

  CheckpointRepo repo;
  // Uses the first row, so the current-layout case has to stay at the front of the table.
  repo.set_checkpoints(cases.front().files);
  const auto checkpoint = read_typed(repo);
  ASSERT_TRUE(checkpoint.fields);
  const detail::CheckpointMetadata& fields = *checkpoint.fields;
  // The session's cli_version is not taken, and the root's is the number 1, which does not read as
  // text here. The session's model, also a number, does become text: 7 gives "7".
  EXPECT_EQ(fields.cli_version, std::nullopt);
  EXPECT_EQ(fields.model, "7");
  EXPECT_EQ(fields.session_id, "s0");
  // The session's attribution replaces the root's as a whole, so the root's 1 is gone; the text
  // "3" reads as a count and the boolean percentage is left out.
  EXPECT_EQ(fields.attribution, (agents::base::AgentAttribution{ .agent_lines = 3 }));
  EXPECT_EQ(fields.files_touched, (std::vector<std::string>{ "a", "b" }));
  // The root's zero aggregate gives way to the sessions' sum: the shared document counts twice.
  ASSERT_TRUE(fields.token_usage);
  // The document listed twice gives 2 + 2 and the other one 5, which makes 9.
  EXPECT_EQ(fields.token_usage->counts.input_tokens, 9);
  // The manifest's own members, and each session's document once.
  EXPECT_EQ(checkpoint.model, "root");
  ASSERT_TRUE(checkpoint.token_usage);
  // The manifest's own zero stays here, beside the resolved 9 in fields, so the two must not be
  // mixed up.
  EXPECT_EQ(checkpoint.token_usage->counts.input_tokens, 0);
  // Each listed entry stays a session of its own, while the fields are kept per document, so both
  // spellings of the path share one.
  ASSERT_EQ(checkpoint.sessions.size(), 3U);
  EXPECT_EQ(checkpoint.session_fields.size(), 2U);
  EXPECT_EQ(checkpoint.metadata_of(checkpoint.sessions[0]), checkpoint.metadata_of(checkpoint.sessions[1]));
}

TEST(CheckpointFields, SessionPathsAndCombinedManifests)
{
  CheckpointRepo repo;
  // Each manifest carries one sub-agent output token, so a combined count of 2 shows that the
  // nested counts are added as well.
  const auto manifest = [](const std::string& model, int input, const Json& entry) {
    return Json{
      { "model", model },
      { "sessions", { entry } },
      { "token_usage", { { "input_tokens", input }, { "subagent_tokens", { { "output_tokens", 1 } } } } }
    }.dump();
  };
  // A transcript path loses its leading slash and ./ step, and reads as missing when it climbs
  // upward or is no string. The named transcripts are not in the repository: only their paths are
  // checked.
  repo.set_checkpoints(
    { { "a1/b2c3d4/metadata.json",
        manifest("first", 2, { { "transcript", "/./a1/t.jsonl" }, { "compact_transcript", "../x" } }) },
      { "e5/f6a7b8/metadata.json",
        manifest("second", 3, { { "transcript", 4 }, { "compact_transcript", "e5/c.jsonl" } }) } });
  const auto checkpoint = read_typed(repo, { "a1b2c3d4", "e5f6a7b8" });
  ASSERT_EQ(checkpoint.sessions.size(), 2U);
  EXPECT_EQ(checkpoint.sessions[0].transcript, "a1/t.jsonl");
  EXPECT_EQ(checkpoint.sessions[0].compact_transcript, std::nullopt);
  EXPECT_EQ(checkpoint.sessions[1].transcript, std::nullopt);
  EXPECT_EQ(checkpoint.sessions[1].compact_transcript, "e5/c.jsonl");
  // The value is the zero-based position of the session's manifest, in the order of the ids passed
  // to read_typed.
  EXPECT_EQ(checkpoint.sessions[1].root, 1U);
  // Several manifests read as one: the first one's model, their token usage summed.
  EXPECT_EQ(checkpoint.model, "first");
  ASSERT_TRUE(checkpoint.token_usage);
  EXPECT_EQ(checkpoint.token_usage->counts.input_tokens, 5);
  ASSERT_TRUE(checkpoint.token_usage->subagent);
  EXPECT_EQ(checkpoint.token_usage->subagent->output_tokens, 2);
}
