#include "agents/entire/entire_adapter.hpp"

#include "agents/entire/checkpoint_ids.hpp"
#include "agents/entire/checkpoint_metadata.hpp"
#include "agents/entire/checkpoint_roots.hpp"
#include "agents/entire/checkpoint_transcripts.hpp"
#include "agents/entire/read_context.hpp"
#include "agents/entire/telemetry_assembly.hpp"
#include "agents/entire/transcript.hpp"

#include <system_error>
#include <unistd.h>

namespace zelkor_precommit::agents::entire {

namespace {

using Cause = ReadReport::Cause;
using detail::Checkpoint;
using detail::ReadContext;

// Why a commit named no checkpoint, for a report: git's own failure, no such commit, or a commit
// without a trailer.
void explain_unnamed(ReadContext& context, bool commit_found)
{
  ReadReport& report = *context.report();
  if (context.start_failed()) {
    // git is started in the folder: when it cannot be entered, the folder is what fails.
    std::error_code ec;
    const bool enterable = std::filesystem::is_directory(context.repo_root(), ec) &&
                           ::access(context.repo_root().c_str(), X_OK) == 0;
    report.cause = enterable ? Cause::git_missing : Cause::not_a_repository;
  } else if (commit_found) {
    report.cause = Cause::no_trailer;
    const auto storage = detail::read_checkpoint_storage(context);
    report.has_checkpoints = storage && storage->any();
  } else {
    // git log failed: in a repository it can use, only because the commit is not there.
    const bool repository = context.git({ "rev-parse", "--git-dir" }, detail::GIT_TIMEOUT).succeeded();
    report.cause = repository ? Cause::unknown_revision : Cause::not_a_repository;
  }
}

void explain_missing(ReadContext& context, const std::vector<std::string>& ids)
{
  ReadReport& report = *context.report();
  report.cause = Cause::checkpoint_missing;
  const auto storage = detail::read_checkpoint_storage(context).value_or(detail::CheckpointStorage{});
  report.fetch_command = detail::fetch_command(ids, storage);
  report.branch_only_on_remote =
    storage.remote_branch && !storage.branch && detail::fetches_branch(ids, storage);
}

// The checkpoint `commit_hash` names, with its manifest and metadata documents read; absent, with
// the report told why, when it names none or none of them is here.
std::optional<Checkpoint> read_commit_checkpoint(ReadContext& context, std::string_view commit_hash)
{
  auto named = detail::read_commit_checkpoints(context, commit_hash);
  if (context.report() != nullptr) {
    context.report()->checkpoint_ids = named.ids;
  }
  if (named.ids.empty()) {
    if (context.report() != nullptr) {
      explain_unnamed(context, named.commit_found);
    }
    return std::nullopt;
  }
  Checkpoint checkpoint = detail::find_checkpoint(context, named.ids);
  if (!checkpoint.found()) {
    if (context.report() != nullptr) {
      explain_missing(context, named.ids);
    }
    return std::nullopt;
  }
  detail::read_session_metadata(context, checkpoint);
  return checkpoint;
}

// What `from_metadata(context, checkpoint, metadata)` makes of the checkpoint `commit_hash`
// names, once its metadata is read and usable; absent otherwise. Never throws but std::bad_alloc.
template<typename T, typename FromMetadata>
std::optional<T> read_for_commit(std::string_view commit_hash,
                                 const std::filesystem::path& repo_root,
                                 ReadReport* report,
                                 FromMetadata&& from_metadata)
{
  try {
    ReadContext context(repo_root, report);
    std::optional<T> result;
    if (const auto checkpoint = read_commit_checkpoint(context, commit_hash)) {
      const MaybeJson metadata = detail::checkpoint_metadata(*checkpoint);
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

bool EntireAdapter::is_available(const std::filesystem::path& repo_root)
{
  try {
    ReadContext context(repo_root);
    if (context.git({ "rev-parse", "--verify", std::string(CHECKPOINT_BRANCH) }, detail::GIT_TIMEOUT)
          .succeeded()) {
      return true;
    }
    const auto storage = detail::read_checkpoint_storage(context);
    return storage && storage->any();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<CheckpointStorage> EntireAdapter::checkpoint_storage(const std::filesystem::path& repo_root)
{
  try {
    ReadContext context(repo_root);
    return detail::read_checkpoint_storage(context);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> EntireAdapter::_get_checkpoint_id(std::string_view commit_hash,
                                                             const std::filesystem::path& repo_root) const
{
  ReadContext context(repo_root);
  const auto named = detail::read_commit_checkpoints(context, commit_hash);
  if (named.ids.empty()) {
    return std::nullopt;
  }
  std::string joined;
  for (const auto& id : named.ids) {
    joined += (joined.empty() ? "" : "\n") + id;
  }
  return joined;
}

MaybeJson EntireAdapter::_read_checkpoint_metadata(std::string_view checkpoint_id,
                                                   const std::filesystem::path& repo_root) const
{
  ReadContext context(repo_root);
  Checkpoint checkpoint = detail::find_checkpoint(context, { std::string(checkpoint_id) });
  detail::read_session_metadata(context, checkpoint);
  return detail::checkpoint_metadata(checkpoint);
}

std::optional<TextLines> EntireAdapter::_read_transcript_lines(std::string_view checkpoint_id,
                                                               const std::filesystem::path& repo_root) const
{
  ReadContext context(repo_root);
  Checkpoint checkpoint = detail::find_checkpoint(context, { std::string(checkpoint_id) });
  // Where each session's part begins is in its metadata.
  detail::read_session_metadata(context, checkpoint);
  return detail::read_transcript_lines(context, checkpoint);
}

TranscriptSummary EntireAdapter::_parse_transcript(const TextLines& lines)
{
  return detail::parse_transcript(lines);
}

std::optional<std::string> EntireAdapter::get_agent_session_id_for_commit(
  std::string_view commit_hash,
  const std::filesystem::path& repo_root,
  ReadReport* report) const
{
  return read_for_commit<std::string>(
    commit_hash, repo_root, report, [](ReadContext&, const Checkpoint&, const Json& metadata) {
      const Json* sid = find_member(metadata, "session_id");
      if (sid == nullptr || !sid->is_string() || strip(sid->get_ref<const std::string&>()).empty()) {
        return std::optional<std::string>();
      }
      return std::optional<std::string>(sid->get<std::string>());
    });
}

std::optional<base::AgentTelemetry> EntireAdapter::get_telemetry_for_commit(
  std::string_view commit_hash,
  const std::filesystem::path& repo_root,
  ReadReport* report) const
{
  return read_for_commit<base::AgentTelemetry>(commit_hash, repo_root, report, detail::assemble_telemetry);
}

} // namespace zelkor_precommit::agents::entire
