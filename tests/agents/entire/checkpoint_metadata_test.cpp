#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/read/checkpoint_metadata.hpp"
#include "support/checkpoint_repo.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using zelkor_test::CheckpointRepo;

namespace {

constexpr const char* k_id = "a1b2c3d4";
constexpr const char* k_dir = "a1/b2c3d4";

std::string at(const std::string& rest)
{
  return std::string(k_dir) + rest;
}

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
  const Json root = { { "sessions",
                        { { { "metadata", "/" + at("/0/metadata.json") } },
                          "not an entry",
                          { { "transcript", "/x" } },
                          { { "metadata", "/../" + at("/2/metadata.json") } },
                          { { "metadata", "/" + at("/3/metadata.json") } },
                          { { "metadata", "/" + at("/4/metadata.json") } },
                          { { "metadata", "/" + at("/5/metadata.json") } } } },
                      { "token_usage", { { "input_tokens", 0 } } } };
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
  EXPECT_TRUE((*meta)["model"].is_null());
  // Nothing resolves: the member is set all the same, to null.
  ASSERT_TRUE(meta->contains("token_usage"));
  EXPECT_TRUE((*meta)["token_usage"].is_null());
}

TEST(CheckpointMetadata, ManifestsThatFallBackOrStandAlone)
{
  const std::string one = R"({"session_id": "older-1", "token_usage": {"input_tokens": 0}})";
  struct Case
  {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<std::string> expected;
  };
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
  const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
    { "  sid-1  ", "  sid-1  " }, { "sid", "sid" },    { "   ", std::nullopt },
    { "", std::nullopt },         { 5, std::nullopt }, { nullptr, std::nullopt },
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    CheckpointRepo repo;
    repo.set_checkpoints({ { at("/0/metadata.json"), Json{ { "session_id", value } }.dump() } });
    EXPECT_EQ(EntireAdapter().get_agent_session_id_for_commit(repo.commit_with_checkpoint(k_id), repo.root()),
              expected);
  }
  CheckpointRepo bare;
  EXPECT_FALSE(EntireAdapter().get_agent_session_id_for_commit(bare.commit("no trailer"), bare.root()));
}
