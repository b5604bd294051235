// What the latest commits of HEAD name, and how many of those checkpoints are not here.

#include "agents/entire/entire_adapter.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using zelkor_precommit::agents::entire::EntireAdapter;
using zelkor_test::CheckpointRepo;

namespace {

// [commits, naming, missing], or {} when absent.
std::vector<std::size_t> counted(const std::filesystem::path& repo, std::size_t limit = 100)
{
  const auto recent = EntireAdapter::recent_checkpoints(repo, limit);
  return recent ? std::vector<std::size_t>{ recent->commits, recent->naming, recent->missing }
                : std::vector<std::size_t>{};
}

} // namespace

TEST(RecentCheckpoints, CountsTheCommitsThatNameCheckpointsAndThoseNotHere)
{
  const std::string ulid = "01KVBJCWYA4YW6J5M9GP655HZN";
  CheckpointRepo repo;
  repo.set_checkpoint_ref(ulid, { { "metadata.json", "{}" } });
  repo.set_checkpoints({ { "ab/cdef012345/metadata.json", "{}" } });
  repo.commit_with_checkpoint(ulid);            // under its ref
  repo.commit("Subject\n\nNo trailer, no id."); // names none
  repo.commit_with_checkpoint("abcdef012345");  // on the branch
  repo.commit_with_checkpoint("0123456789ab");  // nowhere
  // A squash merge: ids in the body, one of them here.
  repo.commit("Squash\n\n* one\n  Entire-Checkpoint: abcdef012345\n* two\n  Entire-Checkpoint: 999999999999");
  repo.commit("Last, by hand");

  EXPECT_EQ(counted(repo.root()), (std::vector<std::size_t>{ 6, 4, 2 }));
  // Only the newest `limit` commits are looked at.
  EXPECT_EQ(counted(repo.root(), 3), (std::vector<std::size_t>{ 3, 2, 2 }));
  EXPECT_EQ(counted(repo.root(), 1), (std::vector<std::size_t>{ 1, 0, 0 }));

  // A fresh clone: the commits name the same checkpoints, none of the refs came along.
  CheckpointRepo clone(repo.root());
  EXPECT_EQ(counted(clone.root()), (std::vector<std::size_t>{ 6, 4, 3 }));
}

TEST(RecentCheckpoints, AbsentWhereGitCannotListCommits)
{
  CheckpointRepo empty;
  zelkor_test::TempDir no_repository;
  EXPECT_EQ(counted(empty.root()), std::vector<std::size_t>{});
  EXPECT_EQ(counted(no_repository.path()), std::vector<std::size_t>{});
}
