#include "agents/entire/assemble/range_telemetry.hpp"

#include "agents/entire/assemble/commit_telemetry.hpp"
#include "agents/entire/assemble/own_share.hpp"
#include "foundation/integer.hpp"
#include "host/log.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace zelkor_precommit::agents::entire::detail {

namespace {

// The checkpoints of versions outside the tested line, said once for the whole range.
void warn_versions(const ReadContext& context)
{
  const auto versions = context.tallied_versions();
  if (versions.empty()) {
    return;
  }
  static const auto logger = log::get_logger("zelkor_precommit.agents.entire");
  if (versions.size() == 1 && versions.front().second == 1) {
    // One checkpoint: said as the commit alone says it.
    log::warning(*logger,
                 "Entire checkpoint cli_version %r may be incompatible — zelkor was tested with 0.x",
                 { std::string_view(versions.front().first) });
    return;
  }
  // A few versions name the kind; a long list says nothing more.
  constexpr std::size_t k_named = 5;
  std::int64_t checkpoints = 0;
  std::string names;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    checkpoints = base::saturating_add(checkpoints, static_cast<std::int64_t>(versions[i].second));
    if (i < k_named) {
      names += (names.empty() ? "" : ", ") + versions[i].first;
    } else if (i == k_named) {
      names += ", …";
    }
  }
  log::warning(*logger,
               "%d checkpoints were written by Entire versions outside 0.x: %s — zelkor was tested with 0.x",
               { checkpoints, std::string_view(names) });
}

} // namespace

int utc_offset_minutes(std::string_view date) noexcept
{
  const std::size_t blank = date.rfind(' ');
  const std::string_view zone = blank == std::string_view::npos ? std::string_view() : date.substr(blank + 1);
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) {
    return 0;
  }
  int digits[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (zone[i + 1] < '0' || zone[i + 1] > '9') {
      return 0;
    }
    digits[i] = zone[i + 1] - '0';
  }
  const int minutes = (digits[0] * 10 + digits[1]) * 60 + digits[2] * 10 + digits[3];
  return zone[0] == '-' ? -minutes : minutes;
}

std::optional<std::vector<RangeCommit>> read_range_commits(ReadContext& context,
                                                           std::string_view range,
                                                           std::size_t& listed,
                                                           const RangeOptions& options,
                                                           std::string* tip)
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
      if (fields.size() < 7) {
        fields.emplace_back();
        continue;
      }
      if (listed++ == 0 && tip != nullptr) {
        *tip = fields[0];
      }
      // As `git log -1` prints it for the commit alone: the trailer values, a NUL, the message.
      CommitCheckpoints named{ named_checkpoint_ids(fields[5] + '\0' + fields[6]), true };
      if (!named.ids.empty()) {
        const auto time = foundation::parse_decimal(fields[3]);
        commits.push_back({ std::move(fields[0]),
                            decode_utf8_lenient(std::move(fields[1])),
                            decode_utf8_lenient(std::move(fields[2])),
                            time.value_or(0),
                            utc_offset_minutes(fields[4]),
                            std::move(named) });
      }
      fields.assign(1, std::string());
    }
    return true;
  };
  // --no-show-signature: with log.showSignature set, git writes each signed commit's verification
  // into the output ahead of its hash; --encoding: the repository may ask for another one.
  std::vector<std::string> args = { "log",
                                    "--no-show-signature",
                                    "--encoding=UTF-8",
                                    "-z",
                                    "--format=%H%x00%s%x00%ae%x00%at%x00%ai%x00" +
                                      std::string(CHECKPOINTS_FORMAT) };
  if (!options.since.empty()) {
    args.push_back("--since=" + options.since);
  }
  if (!options.until.empty()) {
    args.push_back("--until=" + options.until);
  }
  args.insert(args.end(), { "--end-of-options", std::string(range) });
  const auto result = context.git_streaming(std::move(args), GIT_RANGE_TIMEOUT, take, /*max_output_bytes=*/0);
  if (!result.succeeded() || too_long) {
    return std::nullopt;
  }
  return commits;
}

RangeReport read_range_telemetry(ReadContext& context,
                                 std::string_view range,
                                 const std::function<void(CommitTelemetry&&)>& take,
                                 const std::function<void(std::size_t, std::size_t)>& progress,
                                 const RangeOptions& options)
{
  RangeReport report;
  std::string tip;
  auto commits = read_range_commits(context, range, report.commits, options, &tip);
  if (!commits) {
    if (context.timed_out()) {
      report.cause = RangeReport::Cause::git_timed_out;
      return report;
    }
    report.cause = revision_failure(context);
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
  // The own shares, over the whole history of the range's newest commit (a commit owes its share
  // to the rows of its sessions before it, in the range or not). The rows whose files the readers
  // read with a cut are known once `planned`, and the checkpoints the pass read for them; a reader
  // waits for that before it reads a commit.
  std::optional<std::vector<HistoryCommit>> history;
  std::optional<SharePass> pass;
  bool planned = false;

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
        const CutAsks* asks = nullptr;
        const Checkpoint* known = nullptr;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return planned || stop; });
          if (pass && !stop) {
            asks = &pass->asks();
            known = pass->checkpoint((*commits)[i].named.ids);
          }
        }
        slot.found = read_named_telemetry(reader, (*commits)[i].named, asks, known);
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

  // Planned while the readers read the first records; the sessions not left to the records'
  // reads are walked before any record is handed over, the others when a share first needs them.
  if (count > 0) {
    struct Planned
    {
      std::mutex& mutex;
      std::condition_variable& changed;
      bool& planned;
      ~Planned()
      {
        {
          const std::lock_guard lock(mutex);
          planned = true;
        }
        changed.notify_all();
      }
    };
    {
      const Planned done{ mutex, changed, planned };
      history = read_history(context, tip);
      if (history) {
        std::vector<std::string> targets;
        targets.reserve(count);
        for (const auto& commit : *commits) {
          targets.push_back(commit.commit);
        }
        // The range's readers wait for the plan: the pass reads as many at once as both would.
        pass.emplace(
          context, *history, targets, nullptr, RANGE_READ_AHEAD, OWN_SHARE_READERS + RANGE_READERS);
      }
    }
    if (pass) {
      pass->walk();
    }
    // Shares read short are no shares: the range is not read whole.
    if (context.timed_out()) {
      report.cause = RangeReport::Cause::git_timed_out;
      return report;
    }
  }
  for (const auto& commit : *commits) {
    const OwnShare* share = pass ? pass->planned(commit.commit) : nullptr;
    if (share != nullptr && !share->missing_checkpoints.empty()) {
      const bool none = share->missing_checkpoints.size() >= share->named_checkpoints;
      report.unreadable.push_back(
        { commit.commit, share->missing_checkpoints, none ? "missing" : "partly missing" });
    }
  }
  if (!report.unreadable.empty()) {
    report.fetch_command = FETCH_ALL_CHECKPOINTS_COMMAND;
  }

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
    if (pass && slot.found) {
      pass->take_cuts(std::move(slot.found->cuts));
    }
    if (slot.found) {
      RangeCommit& commit = (*commits)[i];
      OwnShare own;
      if (pass) {
        // The later records this share's sessions were read by (all within the read-ahead).
        for (const std::size_t j : pass->waits(i)) {
          if (j <= i) {
            continue;
          }
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return slots[j].done; });
          if (slots[j].found) {
            pass->take_cuts(std::move(slots[j].found->cuts));
            slots[j].found->cuts.clear();
          }
        }
        if (auto share = pass->share(i)) {
          own = std::move(share->first);
          complete_own_share(own, share->second, slot.found->sessions);
        }
        // A session read again here that met a time-out is no share.
        if (context.timed_out()) {
          report.cause = RangeReport::Cause::git_timed_out;
          return report;
        }
      }
      take({ std::move(commit.commit),
             std::move(commit.subject),
             std::move(slot.found->checkpoints),
             std::move(slot.found->record),
             std::move(own),
             std::move(commit.author_email),
             commit.author_time,
             commit.author_utc_offset_minutes });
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
  warn_versions(context);
  return report;
}

} // namespace zelkor_precommit::agents::entire::detail
