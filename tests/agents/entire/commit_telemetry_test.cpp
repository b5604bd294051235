// One commit read to its end: why there is no record, in every way git and the repository can
// fail, and what a commit naming several checkpoints reads.

#include "agents/entire/assemble/commit_telemetry.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/fake_git.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using detail::ReadContext;
using zelkor_test::CheckpointRepo;
using zelkor_test::SessionFiles;

namespace {

const SessionFiles k_usable_session{ R"({"session_id": "s1", "agent": "Claude Code",
                                         "token_usage": {"output_tokens": 3}})",
                                     zelkor_test::tool_line("Read") };

// The commit's record read in a context of its own, with `report` told why.
std::optional<agents::base::AgentTelemetry> record_of(const std::filesystem::path& repo,
                                                      const std::string& commit,
                                                      ReadReport& report)
{
  ReadContext context(repo, &report);
  return detail::read_commit_telemetry(context, commit);
}

} // namespace

TEST(CommitTelemetry, WhyThereIsNoRecord)
{
  using Cause = ReadReport::Cause;
  CheckpointRepo bare;
  const std::string unnamed = bare.commit("plain");
  CheckpointRepo stored;
  stored.add_checkpoint("a1b2c3d4e5f6", { k_usable_session });
  const std::string stored_unnamed = stored.commit("plain");
  const std::string hex_missing = stored.commit_with_checkpoint("0123456789ab");
  const std::string ulid_missing = stored.commit_with_checkpoint(zelkor_test::k_ulid);
  const zelkor_test::TempDir not_a_repo;

  struct Case
  {
    const char* name;
    std::filesystem::path repo;
    std::string commit;
    Cause cause;
    std::vector<std::string> ids;
    bool has_checkpoints = false;
  };
  const std::vector<Case> cases = {
    { "no trailer, no checkpoints anywhere", bare.root(), unnamed, Cause::no_trailer, {} },
    { "no trailer, checkpoints in the repository",
      stored.root(),
      stored_unnamed,
      Cause::no_trailer,
      {},
      true },
    { "no such commit", stored.root(), std::string(40, 'f'), Cause::unknown_revision, {} },
    { "a revision that looks like an option", stored.root(), "--all", Cause::unknown_revision, {} },
    { "no repository", not_a_repo.path(), "HEAD", Cause::not_a_repository, {} },
    { "no folder", not_a_repo.path() / "gone", "HEAD", Cause::not_a_repository, {} },
    { "a 12-hex checkpoint not here",
      stored.root(),
      hex_missing,
      Cause::checkpoint_missing,
      { "0123456789ab" } },
    { "a ULID checkpoint not here",
      stored.root(),
      ulid_missing,
      Cause::checkpoint_missing,
      { zelkor_test::k_ulid } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadReport report;
    EXPECT_FALSE(record_of(c.repo, c.commit, report));
    EXPECT_EQ(report.cause, c.cause);
    EXPECT_EQ(report.checkpoint_ids, c.ids);
    EXPECT_EQ(report.has_checkpoints, c.has_checkpoints);
    // Only a missing checkpoint has a command to fetch it (in a repository that keeps
    // checkpoints in refs, that checkpoint's ref).
    if (c.cause == Cause::checkpoint_missing) {
      EXPECT_NE(report.fetch_command.find("refs/entire/checkpoints/" + c.ids[0].substr(c.ids[0].size() - 2) +
                                          "/" + c.ids[0]),
                std::string::npos)
        << report.fetch_command;
    } else {
      EXPECT_EQ(report.fetch_command, "");
    }
  }

  const zelkor_test::TempDir empty;
  const zelkor_test::ScopedEnv path("PATH", empty.path().string());
  ReadReport report;
  EXPECT_FALSE(record_of(stored.root(), "HEAD", report));
  EXPECT_EQ(report.cause, Cause::git_missing);
}

// git answers the commit's log, then hangs: the time-out is why, whatever came after it.
TEST(CommitTelemetry, GitThatTimesOutIsTheCause)
{
  CheckpointRepo repo;
  const std::string commit = repo.commit_with_sessions("a1b2c3d4e5f6", { k_usable_session });
  const zelkor_test::FakeGit git("case \"$1\" in log) exec \"$REAL\" \"$@\" ;; esac\nexec sleep 30\n");
  ReadReport report;
  EXPECT_FALSE(record_of(repo.root(), commit, report));
  EXPECT_EQ(report.cause, ReadReport::Cause::git_timed_out);
  EXPECT_EQ(report.checkpoint_ids, (std::vector<std::string>{ "a1b2c3d4e5f6" }));
}

// A squash merge names checkpoints of which only some are here: those are read, the rest
// reported, and the same record whichever way the ids reached the read.
TEST(CommitTelemetry, CommitNamingSeveralCheckpoints)
{
  CheckpointRepo repo;
  repo.add_checkpoint("a1b2c3d4e5f6", { k_usable_session });
  const std::string commit =
    repo.commit("Squash\n\nEntire-Checkpoint: 0123456789ab\nEntire-Checkpoint: a1b2c3d4e5f6\n");

  ReadReport report;
  std::size_t before = 0;
  detail::SessionFindings sessions;
  ReadContext context(repo.root(), &report);
  const auto record = detail::read_commit_telemetry(context, commit, &sessions, [&] { ++before; });
  ASSERT_TRUE(record);
  EXPECT_EQ(before, 1u);
  EXPECT_EQ(report.cause, ReadReport::Cause::read);
  EXPECT_EQ(report.checkpoint_ids, (std::vector<std::string>{ "0123456789ab", "a1b2c3d4e5f6" }));
  EXPECT_EQ(report.missing_checkpoint_ids, (std::vector<std::string>{ "0123456789ab" }));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.begin()->first, (std::pair<std::string, std::size_t>{ "a1b2c3d4e5f6", 0 }));

  ReadContext named_context(repo.root());
  const auto named =
    detail::read_named_telemetry(named_context, detail::read_commit_checkpoints(named_context, commit));
  ASSERT_TRUE(named);
  EXPECT_EQ(agents::base::to_json(named->record), agents::base::to_json(*record));
  EXPECT_EQ(named->checkpoints, (std::vector<std::string>{ "a1b2c3d4e5f6" }));
  EXPECT_EQ(named->sessions.size(), 1u);

  // Nothing to read: the transcripts' hook is never called.
  before = 0;
  ReadContext plain(repo.root());
  EXPECT_FALSE(detail::read_commit_telemetry(plain, repo.commit("plain"), nullptr, [&] { ++before; }));
  EXPECT_EQ(before, 0u);
}
