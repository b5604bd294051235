// The component's entry: what each operation gives where the stages behind it find nothing, and
// the own share read beside a commit's record without changing the record.

#include "agents/entire/entire_adapter.hpp"
#include "support/checkpoint_repo.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using zelkor_test::CheckpointRepo;

TEST(EntireAdapter, OwnShareBesideTheRecord)
{
  CheckpointRepo repo;
  const std::string metadata = R"({"agent": "Claude Code", "session_id": "s1",
                                   "token_usage": {"input_tokens": 10, "output_tokens": 2}})";
  const std::string first =
    repo.commit_with_sessions("a1b2c3d4e5f6", { { metadata, zelkor_test::tool_line("Read") } });
  const std::string plain = repo.commit("plain");

  const EntireAdapter adapter;
  const auto alone = adapter.get_telemetry_for_commit(first, repo.root());
  OwnShare own;
  ReadReport report;
  const auto beside = adapter.get_telemetry_for_commit(first, repo.root(), &report, &own);
  ASSERT_TRUE(alone);
  ASSERT_TRUE(beside);
  EXPECT_EQ(agents::base::to_json(*beside), agents::base::to_json(*alone));
  EXPECT_EQ(report.cause, ReadReport::Cause::read);
  // The commit's first checkpoint of its session: all of it is its own.
  EXPECT_EQ(own.tokens.output, beside->tokens.output);
  EXPECT_EQ(own.api_call_count, beside->api_call_count);
  EXPECT_EQ(own.tool_breakdown, beside->tool_breakdown);
  ASSERT_EQ(own.rows.size(), 1u);
  EXPECT_EQ(own.rows[0].session_id, "s1");
  EXPECT_FALSE(own.overlaps());

  // Without a record the own share is left as the caller had it.
  OwnShare untouched;
  untouched.named_checkpoints = 7;
  EXPECT_FALSE(adapter.get_telemetry_for_commit(plain, repo.root(), nullptr, &untouched));
  EXPECT_EQ(untouched.named_checkpoints, 7u);
}

TEST(EntireAdapter, NothingWhereThereIsNoRepository)
{
  const zelkor_test::TempDir dir;
  const EntireAdapter adapter;
  EXPECT_FALSE(EntireAdapter::is_available(dir.path()));
  EXPECT_FALSE(EntireAdapter::checkpoint_storage(dir.path()));
  EXPECT_FALSE(adapter._get_checkpoint_id("HEAD", dir.path()));
  EXPECT_FALSE(adapter._read_checkpoint_metadata("a1b2c3d4e5f6", dir.path()));
  EXPECT_FALSE(adapter._read_transcript_lines("a1b2c3d4e5f6", dir.path()));
  EXPECT_FALSE(adapter.get_agent_session_id_for_commit("HEAD", dir.path()));
  OwnShare own;
  EXPECT_FALSE(adapter.get_telemetry_for_commit("HEAD", dir.path(), nullptr, &own));
  EXPECT_TRUE(own.rows.empty());

  CheckpointRepo repo;
  repo.commit("first");
  const auto storage = EntireAdapter::checkpoint_storage(repo.root());
  ASSERT_TRUE(storage);
  EXPECT_FALSE(storage->any());
  EXPECT_FALSE(adapter._read_checkpoint_metadata("a1b2c3d4e5f6", repo.root()));
  EXPECT_FALSE(adapter._read_transcript_lines("a1b2c3d4e5f6", repo.root()));
}
