#include "cli/telemetry_notice.hpp"

#include "host/log.hpp"
#include "host/terminal.hpp"

#include <fmt/format.h>
#include <stdexcept>

namespace zelkor_precommit::cli {

using agents::entire::ReadReport;
using Cause = ReadReport::Cause;

std::filesystem::path repository_folder(const std::string& repo)
{
  std::error_code ec;
  if (!std::filesystem::is_directory(repo, ec)) {
    throw std::runtime_error(fmt::format("--repo {} is not a folder", terminal::printable(repo)));
  }
  // Absolute, as `zelkor status` names its folder: a notice about "." would not say where.
  std::filesystem::path folder = std::filesystem::absolute(repo, ec).lexically_normal();
  if (ec) {
    return repo;
  }
  return folder.has_filename() || !folder.has_relative_path() ? folder : folder.parent_path();
}

std::string absence_notice(const ReadReport& report,
                           std::string_view what,
                           std::string_view commit,
                           const std::filesystem::path& repo)
{
  const std::string name = terminal::printable(commit);
  const std::string dir = terminal::printable(repo.string());
  switch (report.cause) {
    case Cause::git_missing:
      return "git is not installed (or not on PATH): install git to read Entire checkpoints";
    case Cause::not_a_repository:
      return fmt::format(
        "{} is not a git repository git can use: run zelkor in one (git -C {} status says why)", dir, dir);
    case Cause::unknown_revision:
      return fmt::format("No commit {} in this repository: name a commit that exists (git log lists them)",
                         name);
    case Cause::no_trailer:
      if (!report.has_checkpoints) {
        return fmt::format(
          "No Entire checkpoints here: no branch {}, no checkpoint refs, and commit {} names "
          "none; set Entire up with entire enable",
          agents::entire::CHECKPOINT_BRANCH,
          name);
      }
      return fmt::format("Commit {} names no Entire checkpoint (no Entire-Checkpoint trailer): pick a commit "
                         "made with Entire (git log --grep=Entire-Checkpoint)",
                         name);
    case Cause::checkpoint_missing: {
      std::string ids;
      for (const auto& id : report.checkpoint_ids) {
        ids += (ids.empty() ? "" : ", ") + terminal::printable(id);
      }
      const bool several = report.checkpoint_ids.size() > 1;
      return fmt::format("Checkpoint{} {} of commit {} {} not here{}: fetch {} with {}",
                         several ? "s" : "",
                         ids,
                         name,
                         several ? "are" : "is",
                         report.branch_only_on_remote
                           ? " (the checkpoint branch is here only as origin's, fetched before it)"
                           : "",
                         several ? "them" : "it",
                         report.fetch_command);
    }
    case Cause::git_timed_out:
      return fmt::format("git did not answer in time in {}: check that no other git process holds the "
                         "repository, then try again",
                         dir);
    case Cause::read:
      break;
  }
  return fmt::format("No {} for commit {}", what, name);
}

namespace {

spdlog::logger& reads_logger()
{
  // Looked up on the first call and kept for the rest of the run, which keeps the returned
  // reference valid.
  static const auto logger = log::get_logger("zelkor_precommit.cli");
  return *logger;
}

} // namespace

ReadReport new_report()
{
  ReadReport report;
  // The level is read at this moment, so --verbose must have taken effect before the report is
  // made.
  report.list_reads = reads_logger().should_log(spdlog::level::debug);
  return report;
}

void log_reads(const ReadReport& report)
{
  for (const auto& line : report.reads) {
    // The line is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    log::debug(reads_logger(), "Entire %s", { std::string_view(line) });
  }
}

std::string partly_missing_notice(std::size_t missing, std::size_t named)
{
  if (missing == 0 || missing >= named) {
    return {};
  }
  return fmt::format("{} of the {} checkpoints this commit names {} not here, so its figures are "
                     "partial; fetch every checkpoint with: {}",
                     missing,
                     named,
                     missing == 1 ? "is" : "are",
                     agents::entire::FETCH_ALL_CHECKPOINTS_COMMAND);
}

} // namespace zelkor_precommit::cli
