#include "agents/entire/entire_adapter.hpp"

#include "agents/entire/checkpoint_ids.hpp"
#include "agents/entire/checkpoint_metadata.hpp"
#include "agents/entire/checkpoint_roots.hpp"
#include "agents/entire/checkpoint_transcripts.hpp"
#include "agents/entire/commit_telemetry.hpp"
#include "agents/entire/own_share.hpp"
#include "agents/entire/range_telemetry.hpp"
#include "agents/entire/read_context.hpp"
#include "agents/entire/transcript.hpp"

namespace zelkor_precommit::agents::entire {

namespace {

using detail::Checkpoint;
using detail::ReadContext;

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
  ReadContext context(repo_root, report);
  return detail::read_commit_session_id(context, commit_hash);
}

std::optional<base::AgentTelemetry> EntireAdapter::get_telemetry_for_commit(
  std::string_view commit_hash,
  const std::filesystem::path& repo_root,
  ReadReport* report,
  OwnShare* own) const
{
  ReadContext context(repo_root, report);
  detail::SessionFindings sessions;
  auto record = detail::read_commit_telemetry(context, commit_hash, own != nullptr ? &sessions : nullptr);
  if (record && own != nullptr && !context.timed_out()) {
    // Its own context with a batch: the earlier checkpoints of its sessions are read through one
    // git, however many there are.
    ReadContext walk(repo_root, nullptr, { .parallel_reads = 1, .batch = true });
    try {
      *own = detail::read_commit_own_share(walk, commit_hash, sessions).value_or(OwnShare{});
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      *own = OwnShare{};
    }
  }
  return record;
}

RangeReport EntireAdapter::get_telemetry_for_range(
  std::string_view range,
  const std::filesystem::path& repo_root,
  const std::function<void(CommitTelemetry&&)>& take,
  const std::function<void(std::size_t, std::size_t)>& progress,
  const RangeOptions& options) const
{
  ReadContext context(repo_root, nullptr, { .parallel_reads = 1, .batch = true, .tally_warnings = true });
  return detail::read_range_telemetry(context, range, take, progress, options);
}

} // namespace zelkor_precommit::agents::entire
