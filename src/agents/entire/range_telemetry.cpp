#include "agents/entire/range_telemetry.hpp"

#include "agents/entire/commit_telemetry.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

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
  // into the output ahead of its hash; --encoding: the repository may ask for another one.
  const auto result = context.git_streaming({ "log",
                                              "--no-show-signature",
                                              "--encoding=UTF-8",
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
  const std::size_t count = commits->size();
  const std::size_t readers = std::min(RANGE_READERS, count);

  // Each commit is read by one of `readers` threads, each with a context (and a batch git) of
  // its own, and handed over here, on the caller's thread, in the range's order. Readers run at
  // most RANGE_READ_AHEAD commits ahead of what is handed over, so that memory stays that of a
  // few records however long the range.
  struct Slot
  {
    std::optional<NamedTelemetry> found;
    bool met_timeout = false; // the read met a time-out (its own, or another reader's before it)
    std::exception_ptr error;
    bool done = false;
  };
  std::vector<Slot> slots(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;   // the next commit a reader takes
  std::size_t handed = 0; // commits handed over so far
  bool stop = false;

  const auto read_commits = [&](ReadContext reader) {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || next >= count || next < handed + RANGE_READ_AHEAD; });
        if (stop || next >= count) {
          return;
        }
        i = next++;
      }
      Slot slot;
      const std::size_t before = reader.timeouts_met();
      try {
        slot.found = read_named_telemetry(reader, (*commits)[i].named);
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.met_timeout = reader.timeouts_met() != before;
      slot.done = true;
      {
        const std::lock_guard lock(mutex);
        slots[i] = std::move(slot);
      }
      changed.notify_all();
    }
  };

  std::vector<std::jthread> pool;
  pool.reserve(readers);
  for (std::size_t t = 0; t < readers; ++t) {
    pool.emplace_back(read_commits, context.reader());
  }
  // However this ends, the readers stop taking commits and are joined before the call returns.
  struct StopReaders
  {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    std::vector<std::jthread>& pool;
    ~StopReaders()
    {
      {
        const std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      pool.clear();
    }
  } stop_readers{ mutex, changed, stop, pool };

  for (std::size_t i = 0; i < count; ++i) {
    Slot slot;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slots[i].done; });
      slot = std::move(slots[i]);
    }
    if (slot.error) {
      std::rethrow_exception(slot.error);
    }
    // What follows a time-out would be read without git: the range is not read whole.
    if (slot.met_timeout) {
      report.cause = RangeReport::Cause::git_timed_out;
      return report;
    }
    if (slot.found) {
      RangeCommit& commit = (*commits)[i];
      take({ std::move(commit.commit),
             std::move(commit.subject),
             std::move(slot.found->checkpoints),
             std::move(slot.found->record) });
    }
    {
      const std::lock_guard lock(mutex);
      handed = i + 1;
    }
    changed.notify_all();
    if (progress) {
      progress(i + 1, count);
    }
  }
  return report;
}

} // namespace zelkor_precommit::agents::entire::detail
