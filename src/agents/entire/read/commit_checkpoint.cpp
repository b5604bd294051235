#include "agents/entire/read/commit_checkpoint.hpp"

#include "agents/entire/find/checkpoint_roots.hpp"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace zelkor_precommit::agents::entire::detail {

Cause revision_failure(ReadContext& context)
{
  if (context.start_failed()) {
    // git is started in the folder: when it cannot be entered, the folder is what fails.
    std::error_code ec;
    const bool enterable = std::filesystem::is_directory(context.repo_root(), ec) &&
                           ::access(context.repo_root().c_str(), X_OK) == 0;
    return enterable ? Cause::git_missing : Cause::not_a_repository;
  }
  // In a repository git can use, a git log fails only because the revision is not there.
  const bool repository = context.git({ "rev-parse", "--git-dir" }, GIT_TIMEOUT).succeeded();
  return repository ? Cause::unknown_revision : Cause::not_a_repository;
}

namespace {

// Why a commit named no checkpoint, for a report: git's own failure, no such commit, or a commit
// without a trailer.
void explain_unnamed(ReadContext& context, bool commit_found)
{
  ReadReport& report = *context.report();
  if (context.start_failed() || !commit_found) {
    report.cause = revision_failure(context);
    return;
  }
  report.cause = Cause::no_trailer;
  const auto storage = read_checkpoint_storage(context);
  report.has_checkpoints = storage && storage->any();
}

void explain_missing(ReadContext& context, const std::vector<std::string>& ids)
{
  ReadReport& report = *context.report();
  report.cause = Cause::checkpoint_missing;
  const auto storage = read_checkpoint_storage(context).value_or(CheckpointStorage{});
  report.fetch_command = fetch_command(ids, storage);
  report.branch_only_on_remote = storage.remote_branch && !storage.branch && fetches_branch(ids, storage);
}

} // namespace

std::optional<Checkpoint> read_named_checkpoint(ReadContext& context, const CommitCheckpoints& named)
{
  if (context.report() != nullptr) {
    context.report()->checkpoint_ids = named.ids;
  }
  if (named.ids.empty()) {
    if (context.report() != nullptr) {
      explain_unnamed(context, named.commit_found);
    }
    return std::nullopt;
  }
  Checkpoint checkpoint = find_checkpoint(context, named.ids);
  if (!checkpoint.found()) {
    if (context.report() != nullptr) {
      explain_missing(context, named.ids);
    }
    return std::nullopt;
  }
  if (context.report() != nullptr) {
    context.report()->missing_checkpoint_ids = checkpoint.missing;
  }
  read_session_metadata(context, checkpoint);
  return checkpoint;
}

std::optional<Checkpoint> read_commit_checkpoint(ReadContext& context, std::string_view commit)
{
  return read_named_checkpoint(context, read_commit_checkpoints(context, commit));
}

} // namespace zelkor_precommit::agents::entire::detail
