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

const AgentRule* agent_rule(const Json* metadata) noexcept
{
  const Json* agent =
    metadata != nullptr && metadata->is_object() ? find_member(*metadata, "agent") : nullptr;
  if (agent == nullptr || !agent->is_string()) {
    return nullptr;
  }
  for (const auto& rule : k_agents) {
    if (agent->get_ref<const std::string&>() == rule.agent) {
      return &rule;
    }
  }
  return nullptr;
}

} // namespace

TranscriptSource transcript_source(const Json* metadata, bool has_compact) noexcept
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

std::string skip_note(std::string_view label, const Json* metadata)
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
      const Json& entry = checkpoint.entry(session);
      const Json* metadata = checkpoint.metadata(session);
      auto compact_path = _session_path(entry, "compact_transcript");
      const TranscriptSource source = transcript_source(metadata, compact_path.has_value());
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
        read.path = std::move(*compact_path);
        read.start = compact_transcript_start(metadata);
      } else if (auto path = _session_path(entry, "transcript")) {
        read.path = std::move(*path);
        // The transcript holds the whole session; this commit's part begins at the line the
        // session's metadata names, and only that part is counted, as its token counts are.
        // Token deltas have a window of their own, which after a carry-forward begins later
        // than the self-contained transcript's part.
        read.start =
          checkpoint.counts_deltas(session) ? token_transcript_start(metadata) : transcript_start(metadata);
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
  const Json* metadata = checkpoint.older_metadata ? &*checkpoint.older_metadata : nullptr;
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
        .start = metadata != nullptr && checkpoint.older_index == index ? transcript_start(metadata) : 0,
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

// The whole text of `read`: this commit's part, as lines.
std::optional<SessionLines> read_whole(ReadContext& context,
                                       const Checkpoint& checkpoint,
                                       const TranscriptRead& read)
{
  const std::string& rev = checkpoint.roots[read.root].rev;
  auto text = read.file == File::compact ? context.read_file(rev, read.path, GIT_TRANSCRIPT_TIMEOUT)
                                         : read_transcript(context, rev, read.path);
  if (!text) {
    return std::nullopt;
  }
  drop_leading_lines(*text, read.start);
  return SessionLines{ read.format, TextLines::from_text(std::move(*text)) };
}

// `read` scanned as git writes it; absent unless every git of it succeeded.
std::optional<ToolCalls> read_streaming(ReadContext& context,
                                        const Checkpoint& checkpoint,
                                        const TranscriptRead& read)
{
  const std::string& rev = checkpoint.roots[read.root].rev;
  TranscriptStream stream(read.format, read.start);
  KeptFiles* const files = context.kept_files();
  KeptFiles::Keeper kept = files != nullptr
                             ? files->keep(kept_file_key(rev, read.path, read.file != File::compact))
                             : KeptFiles::Keeper();
  const auto feed = [&](std::string_view piece) {
    kept.add(piece);
    stream.feed(piece);
    return true;
  };
  const bool whole = read.file == File::compact
                       ? context.stream_file(rev, read.path, GIT_TRANSCRIPT_TIMEOUT, feed)
                       : stream_transcript(context, rev, read.path, feed);
  kept.finish(whole);
  if (!whole) {
    return std::nullopt;
  }
  return stream.finish();
}

// What each of the plan's reads found (absent: not readable) and what it noted.
struct ReadResults
{
  std::vector<std::optional<ToolCalls>> found;
  std::vector<std::vector<std::string>> notes;
};

// The reads, up to ReadOptions::parallel_reads at the same time, each thread with a worker
// context of its own; with the results that reading them one after the other gives: a read
// after one that met a time-out is refused, as it would have been.
ReadResults read_all(ReadContext& context,
                     const Checkpoint& checkpoint,
                     const std::vector<TranscriptRead>& reads)
{
  ReadResults results;
  results.found.resize(reads.size());
  results.notes.resize(reads.size());
  std::vector<char> timed_out(reads.size(), 0);
  std::atomic<std::size_t> next = 0;
  const auto work = [&](ReadContext& worker) {
    for (std::size_t i; (i = next++) < reads.size();) {
      const std::size_t before = worker.timeouts_met();
      results.found[i] = read_streaming(worker, checkpoint, reads[i]);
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
    results.found[i] = read_streaming(worker, checkpoint, reads[i]);
    results.notes[i] = worker.take_notes();
  }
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
  if (plan.older) {
    for (const auto& step : plan.steps) {
      context.note(step.note);
    }
    for (const auto& read : plan.reads) {
      if (auto lines = read_whole(context, checkpoint, read)) {
        take(std::move(*lines));
        return;
      }
    }
    return;
  }
  std::int64_t listed = 0;
  std::int64_t read = 0;
  for (const auto& step : plan.steps) {
    if (!step.read) {
      context.note(step.note);
      continue;
    }
    ++listed;
    if (auto lines = read_whole(context, checkpoint, plan.reads[*step.read])) {
      ++read;
      take(std::move(*lines));
    }
  }
  warn_unreadable(checkpoint, listed, read);
}

ToolCalls scan_session(const SessionLines& session)
{
  TranscriptScanner scanner(session.format);
  for (const std::string_view line : session.lines.lines()) {
    scanner.line(line);
  }
  return scanner.found();
}

TranscriptSummary scan_transcripts(ReadContext& context,
                                   const Checkpoint& checkpoint,
                                   SessionFindings* sessions)
{
  const TranscriptPlan plan = plan_reads(checkpoint);
  if (KeptFiles* files = context.kept_files()) {
    // The older layout's second file is read only when its first is not.
    std::vector<std::string> keys;
    for (const auto& read : plan.reads) {
      keys.push_back(kept_file_key(checkpoint.roots[read.root].rev, read.path, read.file != File::compact));
      if (plan.older) {
        break;
      }
    }
    files->announce(keys);
  }
  if (plan.older) {
    for (const auto& step : plan.steps) {
      context.note(step.note);
    }
    for (const auto& read : plan.reads) {
      if (auto found = read_streaming(context, checkpoint, read)) {
        if (sessions != nullptr) {
          (*sessions)[{ checkpoint.ids.front(), 0 }] = std::make_shared<const ToolCalls>(*found);
        }
        return found->summary();
      }
    }
    return {};
  }

  ReadResults results = read_all(context, checkpoint, plan.reads);
  // In manifest order: the notes as a read one after the other would have made them, and each
  // file's findings once per session that names it.
  std::vector<std::int64_t> times(plan.reads.size(), 0);
  std::vector<std::size_t> order;
  std::int64_t listed = 0;
  std::int64_t read = 0;
  std::vector<std::shared_ptr<const ToolCalls>> shared(sessions != nullptr ? plan.reads.size() : 0);
  // Each session's place among its own checkpoint's sessions.
  std::vector<std::size_t> places(checkpoint.sessions.size(), 0);
  {
    std::vector<std::size_t> seen(checkpoint.roots.size(), 0);
    for (std::size_t s = 0; s < checkpoint.sessions.size(); ++s) {
      const std::size_t root = checkpoint.sessions[s].root;
      places[s] = root < seen.size() ? seen[root]++ : 0;
    }
  }
  for (const auto& step : plan.steps) {
    const std::size_t root = checkpoint.sessions[step.session].root;
    const std::size_t place = places[step.session];
    if (!step.read) {
      context.note(step.note);
      continue;
    }
    ++listed;
    const std::size_t r = *step.read;
    if (sessions != nullptr && results.found[r] && root < checkpoint.ids.size()) {
      if (!shared[r]) {
        shared[r] = std::make_shared<const ToolCalls>(*results.found[r]);
      }
      (*sessions)[{ checkpoint.ids[root], place }] = shared[r];
    }
    if (times[r] == 0) {
      for (auto& line : results.notes[r]) {
        context.note(std::move(line));
      }
    }
    if (results.found[r]) {
      ++read;
      if (times[r] == 0) {
        order.push_back(r);
      }
    }
    ++times[r];
  }
  warn_unreadable(checkpoint, listed, read);
  ToolCalls all;
  for (const std::size_t r : order) {
    all.append(*results.found[r], times[r]);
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
