#include "agents/entire/scan/checkpoint_transcripts.hpp"

#include "agents/entire/find/git_access.hpp"
#include "agents/entire/read/session_transcript.hpp"
#include "agents/entire/scan/subcommand_allowlist.hpp"
#include "agents/entire/scan/transcript_stream.hpp"
#include "host/log.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

namespace zelkor_precommit::agents::entire::detail {

namespace {

using File = TranscriptSource::File;

struct AgentRule
{
  std::string_view agent;
  bool reads_compact;                  // its compact transcript, when there is one
  std::optional<TranscriptFormat> raw; // else its raw transcript, in this format; absent: none
};

// The agents whose "agent" name Entire writes into session metadata. An agent not listed is read
// as Claude-shaped lines.
constexpr std::array<AgentRule, 8> k_agents = { {
  { "Claude Code", false, TranscriptFormat::claude },
  { "Factory AI Droid", false, TranscriptFormat::claude },
  { "Codex", true, TranscriptFormat::codex },
  { "Pi", true, TranscriptFormat::pi },
  // Copilot CLI's events and Cursor's lines carry no tool calls in a readable form; Gemini CLI and
  // OpenCode store one JSON document, not lines.
  { "Copilot CLI", true, std::nullopt },
  { "Cursor", true, std::nullopt },
  { "Gemini CLI", true, std::nullopt },
  { "OpenCode", true, std::nullopt },
} };

const AgentRule* agent_rule(const SessionMetadata* metadata) noexcept
{
  if (metadata == nullptr || !metadata->agent) {
    return nullptr;
  }
  for (const auto& rule : k_agents) {
    if (*metadata->agent == rule.agent) {
      return &rule;
    }
  }
  return nullptr;
}

} // namespace

TranscriptSource transcript_source(const SessionMetadata* metadata, bool has_compact) noexcept
{
  const AgentRule* rule = agent_rule(metadata);
  if (rule == nullptr) {
    return {};
  }
  if (rule->reads_compact && has_compact) {
    return { File::compact, TranscriptFormat::compact };
  }
  if (!rule->raw) {
    return { File::none, TranscriptFormat::claude };
  }
  return { File::full, *rule->raw };
}

namespace {

// One transcript file to read: where, from which line this commit's part begins, and in which
// format. Sessions that name the same file from the same line in the same format share one.
struct TranscriptRead
{
  std::size_t root = 0; // index into Checkpoint::roots
  std::string path;
  File file = File::full;
  std::size_t start = 0;
  TranscriptFormat format = TranscriptFormat::claude;
  const CutAsk* cut = nullptr; // when the scan's read is also to be read with this cut

  bool operator==(const TranscriptRead&) const = default;
};

// What the sessions of a checkpoint read, in manifest order.
struct TranscriptPlan
{
  // A session's file, or a note why it has none to read.
  struct Step
  {
    std::optional<std::size_t> read; // into `reads`
    std::string note;                // without a read: for the report, when it lists reads
    std::size_t session = 0;         // into Checkpoint::sessions
  };
  std::vector<TranscriptRead> reads; // distinct
  std::vector<Step> steps;
  // The older layout: its one session's files, the second read only when the first is not
  // readable (steps stays empty).
  bool older = false;
};

std::string skip_note(std::string_view label, const SessionMetadata* metadata)
{
  return std::string(label) + ": a " + std::string(agent_rule(metadata)->agent) +
         " transcript without tool calls to read; not read";
}

TranscriptPlan plan_reads(const Checkpoint& checkpoint)
{
  TranscriptPlan plan;
  if (checkpoint.listed) {
    std::map<std::tuple<std::size_t, std::string, File, std::size_t, TranscriptFormat>, std::size_t> index;
    for (std::size_t s = 0; s < checkpoint.sessions.size(); ++s) {
      const Session& session = checkpoint.sessions[s];
      const SessionMetadata* metadata = checkpoint.metadata_of(session);
      const TranscriptSource source = transcript_source(metadata, session.compact_transcript.has_value());
      TranscriptPlan::Step step;
      step.session = s;
      if (source.file == File::none) {
        step.note = skip_note("session " + std::to_string(session.entry), metadata);
        plan.steps.push_back(std::move(step));
        continue;
      }
      TranscriptRead read{ .root = session.root, .file = source.file, .format = source.format };
      if (source.file == File::compact) {
        // Never chunked, and written for this commit's part unless its start says otherwise.
        read.path = *session.compact_transcript;
        read.start = metadata != nullptr ? metadata->compact_transcript_start : 0;
      } else if (session.transcript) {
        read.path = *session.transcript;
        // The transcript holds the whole session; this commit's part begins at the line the
        // session's metadata names, and only that part is counted, as its token counts are.
        // Token deltas have a window of their own, which after a carry-forward begins later
        // than the self-contained transcript's part.
        if (metadata != nullptr) {
          read.start =
            checkpoint.counts_deltas(session) ? metadata->token_transcript_start : metadata->transcript_start;
        }
      } else {
        // No file named: nothing to read, nothing to note.
        continue;
      }
      auto key = std::tuple(read.root, read.path, read.file, read.start, read.format);
      const auto [it, first] = index.try_emplace(std::move(key), plan.reads.size());
      if (first) {
        plan.reads.push_back(std::move(read));
      }
      step.read = it->second;
      plan.steps.push_back(std::move(step));
    }
    return plan;
  }

  if (!checkpoint.found()) {
    return plan;
  }
  plan.older = true;
  const SessionMetadata* metadata = checkpoint.older_fields ? &*checkpoint.older_fields : nullptr;
  const TranscriptSource source = transcript_source(metadata, false);
  if (source.file == File::none) {
    plan.steps.push_back({ std::nullopt, skip_note("the session", metadata) });
    return plan;
  }
  for (std::size_t index = 0; index < 2; ++index) {
    plan.reads.push_back(
      { .root = 0,
        .path = checkpoint.roots.front().at(std::to_string(index) + "/full.jsonl"),
        .file = File::full,
        .start = metadata != nullptr && checkpoint.older_index == index ? metadata->transcript_start : 0,
        .format = source.format });
  }
  return plan;
}

void warn_unreadable(const Checkpoint& checkpoint, std::int64_t listed, std::int64_t read)
{
  if (listed > 0 && read == 0) {
    static const auto logger = log::get_logger("zelkor_precommit.agents.entire");
    const std::string label = checkpoint.label();
    log::warning(*logger,
                 "Entire manifest listed %d transcript(s) but none were readable for checkpoint %s",
                 { listed, std::string_view(label) });
  }
}

// The bytes of `read` fed to `reader` as git writes them; true when every git of it succeeded.
template<typename Reader>
bool stream_read(ReadContext& context,
                 const Checkpoint& checkpoint,
                 const TranscriptRead& read,
                 Reader& reader)
{
  const std::string& rev = checkpoint.roots[read.root].rev;
  const auto feed = [&](std::string_view piece) {
    reader.feed(piece);
    return true;
  };
  return read.file == File::compact ? context.stream_file(rev, read.path, GIT_TRANSCRIPT_TIMEOUT, feed)
                                    : stream_transcript(context, rev, read.path, feed);
}

// What a read for the scan found: its tool calls and, when it was asked for, what the same read
// with a cut found.
struct Scanned
{
  ToolCalls calls;
  std::optional<CutRead> cut;
};

// The key of `read`'s file among the kept files.
std::string kept_key(const Checkpoint& checkpoint, const TranscriptRead& read)
{
  return kept_file_key(checkpoint.roots[read.root].rev, read.path, read.file != File::compact);
}

// `read` scanned as git writes it; absent unless every git of it succeeded. The same bytes feed
// the cut asked for, if any, and are kept for the commit's own share when it reads them too.
std::optional<Scanned> scan_read(ReadContext& context,
                                 const Checkpoint& checkpoint,
                                 const TranscriptRead& read)
{
  struct Feeds
  {
    TranscriptStream stream;
    std::optional<CutProbe> probe;
    KeptFiles::Keeper kept;
    void feed(std::string_view piece)
    {
      kept.add(piece);
      stream.feed(piece);
      if (probe) {
        probe->feed(piece);
      }
    }
  } feeds{ TranscriptStream(read.format, read.start),
           std::nullopt,
           context.kept_files() != nullptr ? context.kept_files()->keep(kept_key(checkpoint, read))
                                           : KeptFiles::Keeper() };
  if (read.cut != nullptr) {
    feeds.probe.emplace(read.format, read.cut->cut, CutProbe::Proof::hash, read.start, read.cut->whole);
  }
  const bool whole = stream_read(context, checkpoint, read, feeds);
  feeds.kept.finish(whole);
  if (!whole) {
    return std::nullopt;
  }
  Scanned scanned{ feeds.stream.finish(), std::nullopt };
  if (feeds.probe) {
    scanned.cut = feeds.probe->finish();
  }
  return scanned;
}

// This commit's part of `read`, as lines; absent unless every git of it succeeded.
std::optional<SessionLines> lines_read(ReadContext& context,
                                       const Checkpoint& checkpoint,
                                       const TranscriptRead& read)
{
  TextLinesReader lines(read.start);
  if (!stream_read(context, checkpoint, read, lines)) {
    return std::nullopt;
  }
  return SessionLines{ read.format, lines.finish() };
}

// Reads one of a plan's reads in a context: what it found, absent when it was not readable.
template<typename Found>
using ReadOne = std::optional<Found> (*)(ReadContext&, const Checkpoint&, const TranscriptRead&);

// What each of the plan's reads found (absent: not readable) and what it noted.
template<typename Found>
struct ReadResults
{
  std::vector<std::optional<Found>> found;
  std::vector<std::vector<std::string>> notes;
};

// The reads, up to ReadOptions::parallel_reads at the same time, each thread with a worker
// context of its own; with the results that reading them one after the other gives: a read
// after one that met a time-out is refused, as it would have been.
template<typename Found>
ReadResults<Found> read_all(ReadContext& context,
                            const Checkpoint& checkpoint,
                            const std::vector<TranscriptRead>& reads,
                            ReadOne<Found> read_one)
{
  ReadResults<Found> results;
  results.found.resize(reads.size());
  results.notes.resize(reads.size());
  std::vector<char> timed_out(reads.size(), 0);
  std::atomic<std::size_t> next = 0;
  const auto work = [&](ReadContext& worker) {
    for (std::size_t i; (i = next++) < reads.size();) {
      const std::size_t before = worker.timeouts_met();
      results.found[i] = read_one(worker, checkpoint, reads[i]);
      results.notes[i] = worker.take_notes();
      timed_out[i] = worker.timeouts_met() != before ? 1 : 0;
    }
  };
  // A batch answers one question at a time.
  const std::size_t threads =
    context.options().batch ? 1 : std::min(context.options().parallel_reads, reads.size());
  if (threads <= 1) {
    ReadContext worker = context.worker();
    work(worker);
    return results;
  }
  prepare_parallel_scans();
  std::vector<std::exception_ptr> errors(threads);
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&, t, worker = context.worker()]() mutable {
        try {
          work(worker);
        } catch (...) {
          errors[t] = std::current_exception();
          // The other threads need take no more: each read is taken once.
          next = reads.size();
        }
      });
    }
  }
  for (const auto& error : errors) {
    if (error) {
      std::rethrow_exception(error);
    }
  }
  // Once the context has timed out, reading again is refused at once with the notes it makes.
  const auto first = std::find(timed_out.begin(), timed_out.end(), 1);
  ReadContext worker = context.worker();
  for (auto i = static_cast<std::size_t>(first - timed_out.begin()) + 1; i < reads.size(); ++i) {
    results.found[i] = read_one(worker, checkpoint, reads[i]);
    results.notes[i] = worker.take_notes();
  }
  return results;
}

// A checkpoint's transcripts read by its plan: what each read found, and the sessions whose file
// was read, in manifest order, each as (its step, its read); the older layout's one session has
// no step.
template<typename Found>
struct PlanResults
{
  std::vector<std::optional<Found>> found;
  std::vector<std::pair<const TranscriptPlan::Step*, std::size_t>> read;
};

// Reads what `plan` names with `read_one` and reports it: the notes in manifest order as reads
// one after the other would have made them, a file that several sessions name read and noted
// once, and the warning when none of the files to read was readable.
template<typename Found>
PlanResults<Found> read_plan(ReadContext& context,
                             const Checkpoint& checkpoint,
                             const TranscriptPlan& plan,
                             ReadOne<Found> read_one)
{
  PlanResults<Found> results;
  if (plan.older) {
    for (const auto& step : plan.steps) {
      context.note(step.note);
    }
    results.found.resize(plan.reads.size());
    for (std::size_t r = 0; r < plan.reads.size(); ++r) {
      if ((results.found[r] = read_one(context, checkpoint, plan.reads[r]))) {
        results.read.emplace_back(nullptr, r);
        break;
      }
    }
    return results;
  }
  ReadResults<Found> reads = read_all(context, checkpoint, plan.reads, read_one);
  std::vector<char> noted(plan.reads.size(), 0);
  std::int64_t listed = 0;
  std::int64_t read = 0;
  for (const auto& step : plan.steps) {
    if (!step.read) {
      context.note(step.note);
      continue;
    }
    ++listed;
    const std::size_t r = *step.read;
    if (noted[r] == 0) {
      noted[r] = 1;
      for (auto& line : reads.notes[r]) {
        context.note(std::move(line));
      }
    }
    if (reads.found[r]) {
      ++read;
      results.read.emplace_back(&step, r);
    }
  }
  warn_unreadable(checkpoint, listed, read);
  results.found = std::move(reads.found);
  return results;
}

} // namespace

void prepare_parallel_scans()
{
  (void)_known_zelkor_subcommands();
}

void read_session_lines(ReadContext& context,
                        const Checkpoint& checkpoint,
                        const std::function<void(SessionLines&&)>& take)
{
  const TranscriptPlan plan = plan_reads(checkpoint);
  PlanResults<SessionLines> results = read_plan<SessionLines>(context, checkpoint, plan, lines_read);
  std::vector<std::size_t> left(results.found.size(), 0);
  for (const auto& [step, r] : results.read) {
    ++left[r];
  }
  for (const auto& [step, r] : results.read) {
    SessionLines& lines = *results.found[r];
    // A file that several sessions name is each one's; the last of them takes it over.
    if (--left[r] == 0) {
      take(std::move(lines));
    } else {
      take(SessionLines{ lines.format, TextLines::from_lines(lines.lines.to_strings()) });
    }
  }
}

ToolCalls scan_session(const SessionLines& session)
{
  return scan_lines(session.format, session.lines);
}

TranscriptSummary scan_transcripts(ReadContext& context,
                                   const Checkpoint& checkpoint,
                                   SessionFindings* sessions,
                                   const CutAsks* asks,
                                   CutReads* cuts)
{
  TranscriptPlan plan = plan_reads(checkpoint);
  // Each session's place among its own checkpoint's sessions.
  std::vector<std::size_t> places(checkpoint.sessions.size(), 0);
  {
    std::vector<std::size_t> seen(checkpoint.roots.size(), 0);
    for (std::size_t s = 0; s < checkpoint.sessions.size(); ++s) {
      const std::size_t root = checkpoint.sessions[s].root;
      places[s] = root < seen.size() ? seen[root]++ : 0;
    }
  }
  // The reads asked for with a cut: the first session asking for each file it is read for.
  std::vector<std::optional<RowKey>> asker(plan.reads.size());
  if (asks != nullptr && cuts != nullptr && !plan.older) {
    for (const auto& step : plan.steps) {
      const std::size_t root = checkpoint.sessions[step.session].root;
      if (!step.read || asker[*step.read] || root >= checkpoint.ids.size()) {
        continue;
      }
      TranscriptRead& read = plan.reads[*step.read];
      RowKey key{ checkpoint.ids[root], places[step.session] };
      if (const auto ask = asks->find(key); ask != asks->end() && ask->second.path == read.path) {
        read.cut = &ask->second;
        asker[*step.read] = std::move(key);
      }
    }
  }
  if (KeptFiles* files = context.kept_files()) {
    // The older layout's second file is read only when its first is not.
    std::vector<std::string> keys;
    for (const auto& read : plan.reads) {
      keys.push_back(kept_key(checkpoint, read));
      if (plan.older) {
        break;
      }
    }
    files->announce(keys);
  }
  PlanResults<Scanned> results = read_plan<Scanned>(context, checkpoint, plan, scan_read);
  for (std::size_t r = 0; r < asker.size(); ++r) {
    if (asker[r] && results.found[r] && results.found[r]->cut) {
      (*cuts)[*asker[r]] = std::move(*results.found[r]->cut);
    }
  }
  if (plan.older) {
    if (results.read.empty()) {
      return {};
    }
    const ToolCalls& found = results.found[results.read.front().second]->calls;
    if (sessions != nullptr) {
      (*sessions)[{ checkpoint.ids.front(), 0 }] = std::make_shared<const ToolCalls>(found);
    }
    return found.summary();
  }

  // Each file's findings once per session that names it, in manifest order.
  std::vector<std::int64_t> times(plan.reads.size(), 0);
  std::vector<std::size_t> order;
  std::vector<std::shared_ptr<const ToolCalls>> shared(sessions != nullptr ? plan.reads.size() : 0);
  for (const auto& [step, r] : results.read) {
    const std::size_t root = checkpoint.sessions[step->session].root;
    if (sessions != nullptr && root < checkpoint.ids.size()) {
      if (!shared[r]) {
        shared[r] = std::make_shared<const ToolCalls>(results.found[r]->calls);
      }
      (*sessions)[{ checkpoint.ids[root], places[step->session] }] = shared[r];
    }
    if (times[r]++ == 0) {
      order.push_back(r);
    }
  }
  ToolCalls all;
  for (const std::size_t r : order) {
    all.append(results.found[r]->calls, times[r]);
  }
  return all.summary();
}

std::optional<TextLines> read_transcript_lines(ReadContext& context, const Checkpoint& checkpoint)
{
  std::optional<TextLines> all;
  read_session_lines(context, checkpoint, [&](SessionLines&& session) {
    if (!all) {
      all.emplace();
    }
    all->append(std::move(session.lines));
  });
  return all;
}

} // namespace zelkor_precommit::agents::entire::detail
