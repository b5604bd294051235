// The checkpoint a commit names, read into types, and why a revision could not be read.

#include "agents/entire/read/commit_checkpoint.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using detail::ReadContext;
using zelkor_test::CheckpointRepo;

TEST(CommitCheckpoint, RevisionFailure)
{
  using Cause = ReadReport::Cause;
  CheckpointRepo repo;
  repo.commit("first");
  ReadContext in_repo(repo.root());
  EXPECT_EQ(detail::revision_failure(in_repo), Cause::unknown_revision);
  const zelkor_test::TempDir dir;
  ReadContext elsewhere(dir.path());
  EXPECT_EQ(detail::revision_failure(elsewhere), Cause::not_a_repository);
}

// A squash merge naming a checkpoint that is here and one that is not: the one here is read
// whole, the other is told to the report; a commit naming none reads as no trailer.
TEST(CommitCheckpoint, NamedCheckpointsHereAndMissing)
{
  CheckpointRepo repo;
  repo.set_checkpoint_ref(
    "a1b2c3d4e5f6",
    { { "metadata.json", R"({"model": "m", "sessions": [{"metadata": "/0/metadata.json"}]})" },
      { "0/metadata.json",
        R"({"session_id": "s1", "agent": "Codex", "token_usage": {"input_tokens": 4}})" } });
  const std::string squash =
    repo.commit("Squash\n\nEntire-Checkpoint: a1b2c3d4e5f6\nEntire-Checkpoint: 0f0f0f0f0f0f\n");
  ReadReport report;
  ReadContext context(repo.root(), &report);
  const auto checkpoint = detail::read_commit_checkpoint(context, squash);
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(checkpoint->ids, (std::vector<std::string>{ "a1b2c3d4e5f6" }));
  ASSERT_EQ(checkpoint->session_fields.size(), 1u);
  EXPECT_EQ(checkpoint->session_fields[0].session_id, "s1");
  EXPECT_EQ(checkpoint->session_fields[0].agent, std::optional<std::string>("Codex"));
  EXPECT_EQ(report.missing_checkpoint_ids, (std::vector<std::string>{ "0f0f0f0f0f0f" }));

  ReadReport none;
  ReadContext plain(repo.root(), &none);
  EXPECT_FALSE(detail::read_commit_checkpoint(plain, repo.commit("plain")));
  EXPECT_EQ(none.cause, Cause::no_trailer);
}
