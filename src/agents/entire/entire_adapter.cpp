/*
 * Answers questions about the checkpoints behind a commit, each call building a fresh ReadContext
 * so that nothing is shared between calls. The single-commit steps run in one order: find which
 * checkpoint is named, locate it, load its session metadata, then read transcripts. The
 * availability queries turn failures into false or an absent value, while the other calls hand
 * their results straight through. Asking for an own share adds a second thread that walks earlier
 * checkpoints while the calling thread reads the record; the two meet again at the join.
 */
#include "agents/entire/entire_adapter.hpp"

#include "agents/entire/assemble/commit_telemetry.hpp"
#include "agents/entire/assemble/own_share.hpp"
#include "agents/entire/assemble/range_telemetry.hpp"
#include "agents/entire/find/checkpoint_ids.hpp"
#include "agents/entire/find/checkpoint_roots.hpp"
#include "agents/entire/find/kept_files.hpp"
#include "agents/entire/find/read_context.hpp"
#include "agents/entire/read/checkpoint_metadata.hpp"
#include "agents/entire/scan/checkpoint_transcripts.hpp"
#include "agents/entire/scan/transcript.hpp"

#include <exception>
#include <system_error>
#include <thread>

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
    // The local branch did not resolve, so origin's copy or a checkpoint ref can still make the
    // answer true.
    const auto storage = detail::read_checkpoint_storage(context);
    return storage && storage->any();
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler has to come first, or running
    // out of memory would read as "no checkpoints here".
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
    // The separator goes before every id but the first, so the ids "a" and "b" give "a\nb" with no
    // trailing line break.
    joined += (joined.empty() ? "" : "\n") + id;
  }
  return joined;
}

MaybeJson EntireAdapter::_read_checkpoint_metadata(std::string_view checkpoint_id,
                                                   const std::filesystem::path& repo_root) const
{
  ReadContext context(repo_root);
  Checkpoint checkpoint = detail::find_checkpoint(context, { std::string(checkpoint_id) });
  // checkpoint_metadata is given no context and cannot ask git, so the session metadata has to be
  // in the checkpoint before it is composed.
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
  return detail::scan_lines(detail::TranscriptFormat::claude, lines).summary();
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
  // Without an own share there is no second thread and no keeping of files.
  if (own == nullptr) {
    return detail::read_commit_telemetry(context, commit_hash);
  }
  // The own share is read beside the record's transcripts, in a context of its own with a batch
  // (the earlier checkpoints of its sessions are read through a few gits, however many there
  // are) but the record's time-out, and kept only when the record is read whole. A transcript
  // both read is inflated once: the record's read keeps its bytes for the walk.
  auto kept = std::make_shared<detail::KeptFiles>();
  context.keep_files(kept);
  ReadContext walk = context.companion({ .parallel_reads = 1, .batch = true });
  std::optional<detail::PendingShare> pending;
  std::exception_ptr failed;
  // Declared after walk, pending and failed, so if the record's read throws, the destructor joins
  // the thread while the variables it refers to still exist. Neither pending nor failed has a
  // lock: the calling thread may look at them only after the join.
  std::jthread reading;
  // However the record ends, the walk waits for its files no longer (before it is joined).
  struct Closing
  {
    detail::KeptFiles& files;
    ~Closing() { files.close(); }
  } closing{ *kept };
  // Runs on the second thread or, when none was started, on the calling one. No exception may
  // leave it, since one escaping a thread's function ends the process; it is stored and rethrown
  // later.
  const auto read_share = [&] {
    try {
      pending = detail::read_pending_share(walk, commit_hash);
    } catch (...) {
      failed = std::current_exception();
    }
    kept->release();
  };
  // Passed on as a callback, so the walk begins when read_commit_telemetry calls it, not here. If
  // it is not called, or no thread can be created, reading stays unjoinable and the share is read
  // further down.
  const auto start_share = [&] {
    detail::prepare_parallel_scans();
    try {
      reading = std::jthread(read_share);
    } catch (const std::system_error&) {
      // No thread to spare: read after the record.
    }
  };
  detail::SessionFindings sessions;
  auto record = detail::read_commit_telemetry(context, commit_hash, &sessions, start_share);
  kept->close();
  // Taken before the join, which makes the thread unjoinable; asking afterwards would read the
  // share a second time.
  const bool beside = reading.joinable();
  if (beside) {
    reading.join();
  }
  if (record && !context.timed_out()) {
    try {
      if (!beside) {
        // Left until the record is known to be usable, so no time goes into a share that would be
        // dropped.
        read_share();
      }
      if (failed) {
        // Rethrown on the calling thread to reach the handlers below: std::bad_alloc goes on to
        // the caller, another standard exception leaves an empty share beside a valid record.
        std::rethrow_exception(failed);
      }
      // The deferred part needs the findings that the record's read put in sessions, so it can be
      // completed only once both reads have ended.
      if (pending && !pending->complete) {
        detail::complete_own_share(pending->share, pending->deferred, sessions);
      }
      *own = pending ? std::move(pending->share) : OwnShare{};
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
  // The batch keeps the number of git processes bounded however many commits the range has.
  ReadContext context(repo_root, nullptr, { .parallel_reads = 1, .batch = true, .tally_warnings = true });
  return detail::read_range_telemetry(context, range, take, progress, options);
}

} // namespace zelkor_precommit::agents::entire
