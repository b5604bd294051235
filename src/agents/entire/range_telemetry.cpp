#include "agents/entire/range_telemetry.hpp"

#include "agents/entire/commit_telemetry.hpp"

namespace zelkor_precommit::agents::entire::detail {

std::optional<std::vector<RangeCommit>> read_range_commits(ReadContext& context,
                                                           std::string_view range,
                                                           std::size_t& listed)
{
  listed = 0;
  std::vector<RangeCommit> commits;
  // Each commit: its hash, its subject, then what read_commit_checkpoints reads, each field ended
  // by a NUL (-z ends the record with one too). Only commits that name checkpoints are kept, so
  // memory follows them, not the length of the history.
  std::vector<std::string> fields(1);
  bool too_long = false;
  const auto take = [&](std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t nul = piece.find('\0');
      fields.back().append(piece.substr(0, nul));
      if (fields.back().size() > GIT_MAX_OUTPUT_BYTES) {
        too_long = true;
        return false;
      }
      if (nul == std::string_view::npos) {
        break;
      }
      piece.remove_prefix(nul + 1);
      if (fields.size() < 4) {
        fields.emplace_back();
        continue;
      }
      ++listed;
      // As `git log -1` prints it for the commit alone: the trailer values, a NUL, the message.
      CommitCheckpoints named{ named_checkpoint_ids(fields[2] + '\0' + fields[3]), true };
      if (!named.ids.empty()) {
        commits.push_back(
          { std::move(fields[0]), decode_utf8_lenient(std::move(fields[1])), std::move(named) });
      }
      fields.assign(1, std::string());
    }
    return true;
  };
  // --no-show-signature: with log.showSignature set, git writes each signed commit's verification
  // into the output ahead of its hash.
  const auto result = context.git_streaming({ "log",
                                              "--no-show-signature",
                                              "-z",
                                              "--format=%H%x00%s%x00" + std::string(CHECKPOINTS_FORMAT),
                                              "--end-of-options",
                                              std::string(range) },
                                            GIT_RANGE_TIMEOUT,
                                            take,
                                            /*max_output_bytes=*/0);
  if (!result.succeeded() || too_long) {
    return std::nullopt;
  }
  return commits;
}

RangeReport read_range_telemetry(ReadContext& context,
                                 std::string_view range,
                                 const std::function<void(CommitTelemetry&&)>& take,
                                 const std::function<void(std::size_t, std::size_t)>& progress)
{
  RangeReport report;
  auto commits = read_range_commits(context, range, report.commits);
  if (!commits) {
    if (context.timed_out()) {
      report.cause = RangeReport::Cause::git_timed_out;
      return report;
    }
    switch (revision_failure(context)) {
      case ReadReport::Cause::git_missing:
        report.cause = RangeReport::Cause::git_missing;
        break;
      case ReadReport::Cause::not_a_repository:
        report.cause = RangeReport::Cause::not_a_repository;
        break;
      default:
        report.cause = RangeReport::Cause::bad_range;
        break;
    }
    return report;
  }
  report.checkpointed = commits->size();
  for (std::size_t i = 0; i < commits->size(); ++i) {
    RangeCommit& commit = (*commits)[i];
    auto found = read_named_telemetry(context, commit.named);
    // What follows a time-out would be read without git: the range is not read whole.
    if (context.timed_out()) {
      report.cause = RangeReport::Cause::git_timed_out;
      return report;
    }
    if (found) {
      take({ std::move(commit.commit),
             std::move(commit.subject),
             std::move(found->checkpoints),
             std::move(found->record) });
    }
    if (progress) {
      progress(i + 1, commits->size());
    }
  }
  return report;
}

} // namespace zelkor_precommit::agents::entire::detail
