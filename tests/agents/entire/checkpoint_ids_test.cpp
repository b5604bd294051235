#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/find/checkpoint_ids.hpp"
#include "support/checkpoint_repo.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using zelkor_test::CheckpointRepo;

TEST(CheckpointIds, CheckpointIdFromTrailer)
{
  const std::string ulid = "01KVBJCWYA4YW6J5M9GP655HZN";
  struct Case
  {
    const char* name;
    std::string message;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
    { "no trailer", "no trailer here", std::nullopt },
    { "empty value", "work\n\nEntire-Checkpoint: \n", std::nullopt },
    { "one trailer", "work\n\nEntire-Checkpoint: a1b2c3d4e5f6\n", "a1b2c3d4e5f6" },
    { "git's single value keeps its meaning", "work\n\nEntire-Checkpoint: abcd\n", "abcd" },
    { "several values, none an id",
      "work\n\nEntire-Checkpoint: aa11\nEntire-Checkpoint: bb22\n",
      "aa11\nbb22" },
    { "under the subject", "Fix it\nEntire-Checkpoint: a1b2c3d4e5f6\n\nMore words.\n", "a1b2c3d4e5f6" },
    { "squash body",
      "Squash (#12)\n\n* one\n\nEntire-Checkpoint: a1b2c3d4e5f6\n\n* two\n\nEntire-Checkpoint: " + ulid +
        "\n\n* three\nEntire-Checkpoint: a1b2c3d4e5f6\n",
      "a1b2c3d4e5f6\n" + ulid },
    { "several trailers in the last block",
      "Squash\n\nEntire-Checkpoint: " + ulid + "\nEntire-Checkpoint: 0123456789ab\n",
      ulid + "\n0123456789ab" },
  };
  CheckpointRepo repo;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntireAdapter()._get_checkpoint_id(repo.commit(c.message), repo.root()), c.id);
  }
  EXPECT_EQ(EntireAdapter()._get_checkpoint_id("HEAD", repo.root()), ulid + "\n0123456789ab");
  EXPECT_FALSE(EntireAdapter()._get_checkpoint_id("no-such-commit", repo.root()));
}

TEST(CheckpointIds, ScanCheckpointIds)
{
  const std::string ulid = "01KVBJCWYA4YW6J5M9GP655HZN";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
    { "Entire-Checkpoint: a1b2c3d4e5f6", { "a1b2c3d4e5f6" } },
    { "Entire-Checkpoint:a1b2c3d4e5f6\tmore", { "a1b2c3d4e5f6" } },
    { "Entire-Checkpoint:\n  " + ulid + "\n", { ulid } },
    { "xEntire-Checkpoint: a1b2c3d4e5f6.", {} },
    { "Entire-Checkpoint: a1b2c3d4e5f6a", {} },
    { "Entire-Checkpoint: A1B2C3D4E5F6", {} },
    { "Entire-Checkpoint: a1b2c3d4e5f", {} },
    { "Entire-Checkpoint: " + ulid + "Z", {} },
    { "Entire-Checkpoint: 81KVBJCWYA4YW6J5M9GP655HZN", {} },
    { "Entire-Checkpoint: 01KVBJCWYA4YW6J5M9GP655HZI", {} },
    { "Entire-Checkpoint: 01234567890123456789012345", { "01234567890123456789012345" } },
    { "entire-checkpoint: a1b2c3d4e5f6", {} },
    { "Entire-Checkpoint: 0123456789ab x Entire-Checkpoint: a1b2c3d4e5f6 Entire-Checkpoint: 0123456789ab",
      { "0123456789ab", "a1b2c3d4e5f6" } },
  };
  for (const auto& [message, ids] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(detail::scan_checkpoint_ids(message), ids);
  }
}

TEST(CheckpointIds, CommitThatLooksLikeAnOptionStaysARevision)
{
  CheckpointRepo repo;
  repo.commit_with_checkpoint("a1b2");
  const auto written = repo.root() / "written.txt";
  EXPECT_FALSE(EntireAdapter()._get_checkpoint_id("--output=" + written.string(), repo.root()));
  EXPECT_FALSE(std::filesystem::exists(written));
}
