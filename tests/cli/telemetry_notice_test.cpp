// What `zelkor telemetry` says about a read that found nothing: one notice per cause, with the
// commit, the folder and the ids as the data gave them but made safe for a terminal.

#include "cli/telemetry_notice.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using agents::entire::ReadReport;

namespace {

// Leaves the other fields at their defaults, so a test sets just those that its notice depends on.
ReadReport report_of(ReadReport::Cause cause)
{
  ReadReport report;
  report.cause = cause;
  return report;
}

} // namespace

TEST(TelemetryNotice, OneNoticePerCause)
{
  using Cause = ReadReport::Cause;
  // The two variants differ in number and origin: one id gives the singular wording, while two ids
  // give the plural and, with branch_only_on_remote set, the added reason in brackets. The copy is
  // made before the second id is added, so missing_one keeps its single id.
  ReadReport missing_one = report_of(Cause::checkpoint_missing);
  missing_one.checkpoint_ids = { "a1b2c3d4e5f6" };
  missing_one.fetch_command = "git fetch origin X";
  ReadReport missing_two = missing_one;
  missing_two.checkpoint_ids.push_back("0123456789ab");
  missing_two.branch_only_on_remote = true;
  // The same cause has two notices. With checkpoints in the repository the advice is to pick
  // another commit; without them it is to set Entire up.
  ReadReport no_trailer_here = report_of(Cause::no_trailer);
  no_trailer_here.has_checkpoints = true;

  // A successful read has a notice as well, for a checkpoint that was found but held nothing
  // usable.
  const std::vector<std::pair<ReadReport, std::string>> cases = {
    { report_of(Cause::read), "No agent telemetry for commit HEAD~1" },
    { report_of(Cause::git_missing),
      "git is not installed (or not on PATH): install git to read Entire checkpoints" },
    { report_of(Cause::not_a_repository),
      "/r/x is not a git repository git can use: run zelkor in one (git -C /r/x status says why)" },
    { report_of(Cause::unknown_revision),
      "No commit HEAD~1 in this repository: name a commit that exists (git log lists them)" },
    { report_of(Cause::no_trailer),
      "No Entire checkpoints here: no branch entire/checkpoints/v1, no checkpoint refs, and commit HEAD~1 "
      "names none; set Entire up with entire enable" },
    { no_trailer_here,
      "Commit HEAD~1 names no Entire checkpoint (no Entire-Checkpoint trailer): pick a commit made with "
      "Entire (git log --grep=Entire-Checkpoint)" },
    { missing_one, "Checkpoint a1b2c3d4e5f6 of commit HEAD~1 is not here: fetch it with git fetch origin X" },
    { missing_two,
      "Checkpoints a1b2c3d4e5f6, 0123456789ab of commit HEAD~1 are not here (the checkpoint branch is here "
      "only as origin's, fetched before it): fetch them with git fetch origin X" },
    { report_of(Cause::git_timed_out),
      "git did not answer in time in /r/x: check that no other git process holds the repository, then try "
      "again" },
  };
  for (const auto& [report, notice] : cases) {
    SCOPED_TRACE(notice);
    EXPECT_EQ(cli::absence_notice(report, "agent telemetry", "HEAD~1", "/r/x"), notice);
  }
}

TEST(TelemetryNotice, TextFromTheUserOrTheRepositoryCannotSteerTheTerminal)
{
  // Control characters come in by three routes: the checkpoint id from the repository, and the
  // revision and folder from the user.
  ReadReport report = report_of(ReadReport::Cause::checkpoint_missing);
  report.checkpoint_ids = { "ab\x1b]0;title\x07" };
  report.fetch_command = "git fetch";
  const std::string notice = cli::absence_notice(report, "agent telemetry", "v1\x1b[2J", "/r/\x1b[31mx");
  EXPECT_EQ(notice.find('\x1b'), std::string::npos) << notice;
  EXPECT_EQ(notice.find('\x07'), std::string::npos) << notice;
  // The notice for a missing checkpoint does not name the folder, so the folder needs a second
  // notice that does.
  const std::string folder =
    cli::absence_notice(report_of(ReadReport::Cause::not_a_repository), "x", "HEAD", "/r/\x1b[31mx");
  EXPECT_EQ(folder.find('\x1b'), std::string::npos) << folder;
}

TEST(TelemetryNotice, PartlyMissingOnlyWhenSomeButNotAllAreMissing)
{
  // No notice when nothing is missing, when all are missing, or when the count of missing ones
  // exceeds the total. When all are missing there are no partial figures to warn about.
  EXPECT_EQ(cli::partly_missing_notice(0, 3), "");
  EXPECT_EQ(cli::partly_missing_notice(3, 3), "");
  EXPECT_EQ(cli::partly_missing_notice(4, 3), "");
  const std::string one = cli::partly_missing_notice(1, 3);
  EXPECT_TRUE(one.starts_with("1 of the 3 checkpoints this commit names is not here, so its figures are "
                              "partial; fetch every checkpoint with: "))
    << one;
  // The command is compared with the shared constant, so a change to it does not need repeating
  // here.
  EXPECT_TRUE(one.ends_with(agents::entire::FETCH_ALL_CHECKPOINTS_COMMAND)) << one;
  EXPECT_NE(cli::partly_missing_notice(2, 3).find("2 of the 3 checkpoints this commit names are not here"),
            std::string::npos);
}

TEST(TelemetryNotice, RepositoryFolderIsAbsoluteOrAnError)
{
  zelkor_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a" / "b");
  // The expected path is made absolute and tidied as text only, so symbolic links in it are not
  // resolved.
  const auto root = std::filesystem::absolute(dir.path()).lexically_normal();
  // Both a/b/.. and a with a trailing slash must come out as a, while the root must keep its
  // slash, since dropping it would leave an empty path.
  EXPECT_EQ(cli::repository_folder((dir.path() / "a" / "b" / "..").string()), root / "a");
  EXPECT_EQ(cli::repository_folder((dir.path() / "a" / "").string()), root / "a");
  EXPECT_EQ(cli::repository_folder("/"), "/");
  {
    // The working directory belongs to the whole process, so it is put back before the comparison
    // and later tests do not start in a folder that is about to be removed.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path() / "a");
    const auto here = cli::repository_folder(".");
    std::filesystem::current_path(old);
    EXPECT_EQ(here, root / "a");
  }
  zelkor_test::write_text(dir.path() / "file", "");
  // An existing file and a missing path give the same error, which repeats the argument as the
  // user typed it rather than its absolute form.
  for (const std::string& not_a_folder : { (dir.path() / "file").string(), (dir.path() / "none").string() }) {
    EXPECT_THROW_MSG(cli::repository_folder(not_a_folder),
                     std::runtime_error,
                     "--repo " + not_a_folder + " is not a folder");
  }
}
