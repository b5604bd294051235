#include "agents/entire/assemble/commit_telemetry.hpp"

#include "agents/entire/assemble/telemetry_assembly.hpp"
#include "agents/entire/find/checkpoint_ids.hpp"
#include "agents/entire/find/checkpoint_roots.hpp"

#include <system_error>
#include <unistd.h>

namespace zelkor_precommit::agents::entire::detail {

using Cause = ReadReport::Cause;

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

// The checkpoint `named` names, with its manifest and metadata documents read; absent, with the
// report told why, when it names none or none of them is here.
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

// What `from_metadata(context, checkpoint, metadata)` makes of the checkpoint `named` names,
// once its metadata is read and usable; absent otherwise. Never throws but std::bad_alloc.
// `known`, when given, is the checkpoint read already.
template<typename T, typename FromMetadata>
std::optional<T> read_for_commit(ReadContext& context,
                                 const CommitCheckpoints& named,
                                 FromMetadata&& from_metadata,
                                 const Checkpoint* known = nullptr)
{
  ReadReport* const report = context.report();
  try {
    std::optional<T> result;
    std::optional<Checkpoint> read_here;
    if (known != nullptr && report != nullptr) {
      report->checkpoint_ids = named.ids;
      report->missing_checkpoint_ids = known->missing;
    } else if (known == nullptr) {
      read_here = read_named_checkpoint(context, named);
    }
    if (const Checkpoint* checkpoint = known != nullptr ? known : read_here ? &*read_here : nullptr) {
      const MaybeJson metadata = checkpoint_metadata(*checkpoint);
      if (metadata && metadata->is_object() && !metadata->empty()) {
        result = from_metadata(context, *checkpoint, *metadata);
      }
    }
    // A git that timed out explains an absent result better than anything found after it.
    if (!result && context.timed_out() && report != nullptr) {
      report->cause = Cause::git_timed_out;
    }
    return result;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

} // namespace

std::optional<Checkpoint> read_commit_checkpoint(ReadContext& context, std::string_view commit)
{
  return read_named_checkpoint(context, read_commit_checkpoints(context, commit));
}

std::optional<base::AgentTelemetry> read_commit_telemetry(ReadContext& context,
                                                          std::string_view commit,
                                                          SessionFindings* sessions,
                                                          const std::function<void()>& before_transcripts)
{
  return read_for_commit<base::AgentTelemetry>(
    context,
    read_commit_checkpoints(context, commit),
    [&](ReadContext& reading, const Checkpoint& checkpoint, const Json& metadata) {
      if (before_transcripts) {
        before_transcripts();
      }
      return assemble_telemetry(reading, checkpoint, metadata, sessions);
    });
}

std::optional<NamedTelemetry> read_named_telemetry(ReadContext& context,
                                                   const CommitCheckpoints& named,
                                                   const CutAsks* asks,
                                                   const Checkpoint* known)
{
  return read_for_commit<NamedTelemetry>(
    context,
    named,
    [&](ReadContext& reading, const Checkpoint& checkpoint, const Json& metadata) {
      SessionFindings sessions;
      CutReads cuts;
      auto record = assemble_telemetry(reading, checkpoint, metadata, &sessions, asks, &cuts);
      if (!record) {
        return std::optional<NamedTelemetry>();
      }
      return std::optional<NamedTelemetry>(
        NamedTelemetry{ std::move(*record), checkpoint.ids, std::move(sessions), std::move(cuts) });
    },
    known);
}

std::optional<std::string> read_commit_session_id(ReadContext& context, std::string_view commit)
{
  return read_for_commit<std::string>(context,
                                      read_commit_checkpoints(context, commit),
                                      [](ReadContext&, const Checkpoint&, const Json& metadata) {
                                        const Json* sid = find_member(metadata, "session_id");
                                        if (sid == nullptr || !sid->is_string() ||
                                            strip(sid->get_ref<const std::string&>()).empty()) {
                                          return std::optional<std::string>();
                                        }
                                        return std::optional<std::string>(sid->get<std::string>());
                                      });
}

} // namespace zelkor_precommit::agents::entire::detail
