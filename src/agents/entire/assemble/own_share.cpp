#include "agents/entire/assemble/own_share.hpp"

#include "agents/entire/assemble/session_walk.hpp"
#include "agents/entire/core/text_lines.hpp"
#include "agents/entire/find/checkpoint_ids.hpp"
#include "agents/entire/find/checkpoint_roots.hpp"
#include "agents/entire/find/git_access.hpp"
#include "agents/entire/find/kept_files.hpp"
#include "agents/entire/read/checkpoint_metadata.hpp"
#include "agents/entire/read/session_transcript.hpp"
#include "agents/entire/scan/checkpoint_transcripts.hpp"
#include "agents/entire/scan/tool_calls.hpp"
#include "agents/entire/scan/transcript.hpp"
#include "agents/entire/scan/transcript_cut.hpp"
#include "agents/entire/scan/transcript_stream.hpp"
#include "foundation/integer.hpp"
#include "foundation/line_splitter.hpp"
#include "foundation/text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

namespace zelkor_precommit::agents::entire {

bool OwnShare::overlaps() const noexcept
{
  return std::any_of(rows.begin(), rows.end(), [](const RowShare& row) { return row.includes_earlier; });
}

namespace detail {

namespace {

using base::safe_int;
using base::saturating_add;
using base::TokenCounts;
using File = TranscriptSource::File;

std::optional<std::vector<std::string>> split_fields(std::string_view record, std::size_t count)
{
  std::vector<std::string> fields;
  while (fields.size() + 1 < count) {
    const std::size_t nul = record.find('\0');
    if (nul == std::string_view::npos) {
      return std::nullopt;
    }
    fields.emplace_back(record.substr(0, nul));
    record.remove_prefix(nul + 1);
  }
  fields.emplace_back(record);
  return fields;
}

// Streams `args`'s output split at NUL record ends (-z, each record's fields NUL-separated too:
// `fields` of them) to `take`.
bool stream_records(ReadContext& context,
                    std::vector<std::string> args,
                    std::size_t fields,
                    const std::function<void(std::vector<std::string>&&)>& take)
{
  std::string pending;
  std::size_t seen = 0;
  bool too_long = false;
  const auto sink = [&](std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t nul = piece.find('\0');
      pending.append(piece.substr(0, nul));
      if (pending.size() > GIT_MAX_OUTPUT_BYTES) {
        too_long = true;
        return false;
      }
      if (nul == std::string_view::npos) {
        break;
      }
      piece.remove_prefix(nul + 1);
      if (++seen < fields) {
        pending.push_back('\0');
        continue;
      }
      if (auto split = split_fields(pending, fields)) {
        take(std::move(*split));
      }
      pending.clear();
      seen = 0;
    }
    return true;
  };
  const auto result = context.git_streaming(std::move(args), std::chrono::seconds(60), sink, 0);
  return result.succeeded() && !too_long;
}

} // namespace

std::optional<std::vector<HistoryCommit>> read_history(ReadContext& context,
                                                       std::string_view tip,
                                                       std::string* tip_hash)
{
  std::vector<HistoryCommit> history;
  bool first = true;
  const bool listed = stream_records(context,
                                     { "log",
                                       "--no-show-signature",
                                       "--encoding=UTF-8",
                                       "-z",
                                       "--format=%H%x00" + std::string(CHECKPOINTS_FORMAT),
                                       "--end-of-options",
                                       std::string(tip) },
                                     3,
                                     [&](std::vector<std::string>&& fields) {
                                       if (first && tip_hash != nullptr) {
                                         *tip_hash = fields[0];
                                       }
                                       first = false;
                                       auto ids = named_checkpoint_ids(fields[1] + '\0' + fields[2]);
                                       if (!ids.empty()) {
                                         history.push_back({ std::move(fields[0]), std::move(ids) });
                                       }
                                     });
  if (!listed) {
    return std::nullopt;
  }
  std::reverse(history.begin(), history.end());
  return history;
}

SessionIndex read_session_index(ReadContext& context)
{
  SessionIndex index;
  const auto take = [&](std::vector<std::string>&& fields) {
    const std::string& message = fields[0];
    const std::size_t end = message.find('\n');
    const std::string_view subject = std::string_view(message).substr(0, end);
    const std::size_t at = subject.rfind("Checkpoint: ");
    if (at == std::string_view::npos) {
      return;
    }
    const std::string id(foundation::strip(subject.substr(at + 12)));
    if (id.empty() || end == std::string::npos) {
      return;
    }
    std::string_view rest = std::string_view(message).substr(end + 1);
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      constexpr std::string_view key = "Entire-Session:";
      if (line.starts_with(key)) {
        const std::string session(foundation::strip(line.substr(key.size())));
        auto& sessions = index[id];
        if (!session.empty() && std::find(sessions.begin(), sessions.end(), session) == sessions.end()) {
          sessions.push_back(session);
        }
      }
    }
  };
  // A pattern that matches no ref lists nothing (git does not fall back to HEAD then).
  stream_records(context,
                 { "log",
                   "--no-show-signature",
                   "--encoding=UTF-8",
                   "-z",
                   "--format=%B",
                   "--glob=" + std::string(CHECKPOINT_REFS).substr(0, CHECKPOINT_REFS.size() - 1),
                   "--branches=" + std::string(CHECKPOINT_BRANCH),
                   "--remotes=origin/" + std::string(CHECKPOINT_BRANCH) },
                 1,
                 take);
  return index;
}

namespace {

// One row: one session of one checkpoint, as read.
struct Row
{
  std::size_t checkpoint = 0;              // into the checkpoints read
  const Session* session = nullptr;        // nullptr: the older layout's one session
  const SessionMetadata* fields = nullptr; // its session metadata, when read
  std::size_t owner = 0;                   // index into the history of the oldest commit naming it
  std::string checkpoint_id;
  std::string session_id;
  std::string created_at;
  bool counts_deltas = false; // token_usage_version 2
  std::size_t start = 0;      // where its window begins in the file it is scanned from
  bool legacy_delta = false;  // below version 2, with a transcript start above 0
  TranscriptSource source;
  std::string path; // of the file it is scanned from
  Figures figures{};
  bool has_subagent = false;
  std::size_t place = 0;          // its place among its checkpoint's sessions
  std::int64_t stored_bytes = -1; // the size of the file it is scanned from; -1: not known
  std::string stored_id;          // that file's object id; empty: not known
  // Its transcript's files as the record reads them, one after the other: the file's size and
  // id, then its chunks'; empty: not known.
  std::vector<std::pair<std::int64_t, std::string>> stored_files;
  bool target = false;   // owned by a commit whose share is asked
  bool deferred = false; // its own part is its record's window, filled in from the record

  // Walk results.
  Figures own{};
  std::unique_ptr<ToolCalls> found; // read here, not deferred
  bool includes_earlier = false;
  std::optional<std::size_t> earliest; // the oldest owner of an earlier row it includes
  std::vector<std::size_t> earlier;    // earlier rows it includes (indexes of rows)
};

Figures figures_of(const std::optional<TokenUsage>& usage, bool& has_subagent)
{
  Figures f{};
  has_subagent = false;
  if (!usage) {
    return f;
  }
  const UsageCounts& c = usage->counts;
  f[input_uncached] = c.input_tokens;
  f[cache_creation] = c.cache_creation_tokens;
  f[cache_read] = c.cache_read_tokens;
  f[output] = c.output_tokens;
  f[cache_creation_1h] = c.cache_creation_1h_tokens;
  f[api_calls] = c.api_call_count;
  if (const auto& sub = usage->subagent) {
    has_subagent = true;
    f[sub_input_uncached] = sub->input_tokens;
    f[sub_cache_creation] = sub->cache_creation_tokens;
    f[sub_cache_read] = sub->cache_read_tokens;
    f[sub_output] = sub->output_tokens;
  }
  return f;
}

TokenCounts counts(const Figures& f, std::size_t base)
{
  const std::int64_t uncached = f[base];
  return { .input = saturating_add(saturating_add(uncached, f[base + 1]), f[base + 2]),
           .output = f[base + 3],
           .cache_read = f[base + 2],
           .cache_creation = f[base + 1],
           .input_uncached = uncached };
}

std::string usable_session_id(const SessionMetadata* fields)
{
  if (fields == nullptr || foundation::strip(fields->session_id).empty()) {
    return {};
  }
  return fields->session_id;
}

// What one read of a row's file gives.
struct RowRead
{
  bool read = false;
  bool window_empty = true; // no line with text at or after the window's start
  ToolCalls window;         // the lines from the window's start
  ToolCalls own;            // the lines after the common start with the running transcript
  std::size_t common = 0;
  LineHashes hashes;
  // With a guessed cut (the size of a running transcript that this one continues): what the
  // lines from there hold, and the blob id that the bytes before it would have.
  std::optional<CutRead> cut;
};

// Reads the bytes of a row's file into a sink: true when the sink was given all of them.
using ReadBytes = std::function<bool(const foundation::OutputSink&)>;

// Whether a read with a guessed cut splits and hashes the lines before it.
enum class PrefixLines
{
  hashed,
  // Only the cut's blob id, line and line ends are learnt before it, and the lines from the line
  // it lies in are scanned: what proving that the earlier file is this one's start needs, for a
  // read whose window and running transcript play no part. Its window_empty, common and hashes
  // say nothing.
  skipped,
};

RowRead scan_row(const Row& row,
                 const LineHashes& running,
                 bool scan_window,
                 bool scan_own,
                 std::optional<std::size_t> cut,
                 PrefixLines prefix_lines,
                 const ReadBytes& read_bytes)
{
  RowRead result;
  std::optional<CutProbe> probe;
  if (cut) {
    probe.emplace(row.source.format, *cut, CutProbe::Proof::blob);
    if (prefix_lines == PrefixLines::skipped && !scan_window && !scan_own && running.empty()) {
      // The probe alone takes the bytes: it splits the lines from the one the cut lies in.
      const bool whole = read_bytes([&](std::string_view piece) {
        probe->feed(piece);
        return true;
      });
      if (whole) {
        result.read = true;
        result.cut = probe->finish();
      }
      return result;
    }
  }
  std::optional<TranscriptStream> window;
  if (scan_window) {
    window.emplace(row.source.format, row.start);
  }
  foundation::LineSplitter splitter({ .padding = TextLines::padding, .skip_line_feeds = 0, .strip = false });
  CommonStart common(running);
  TranscriptScanner own(row.source.format);
  std::size_t index = 0;
  const auto lines = [&] {
    while (const auto line = splitter.next_line()) {
      const bool after = common.line(*line);
      if (index >= row.start && !foundation::strip(*line).empty()) {
        result.window_empty = false;
      }
      if (after && scan_own) {
        own.raw_line(*line);
      }
      if (probe) {
        probe->line(index, *line);
      }
      ++index;
    }
  };
  const auto feed = [&](std::string_view piece) {
    if (probe) {
      probe->bytes(piece);
    }
    if (window) {
      window->feed(piece);
    }
    splitter.feed(piece);
    lines();
    return true;
  };
  if (!read_bytes(feed)) {
    return result;
  }
  splitter.finish();
  lines();
  result.read = true;
  if (window) {
    result.window = window->finish();
  }
  result.own = own.found();
  if (probe) {
    result.cut = probe->finish();
  }
  result.common = common.common();
  result.hashes = std::move(common.hashes());
  return result;
}

// The commit whose tree holds a row's file.
const std::string& row_rev(const Checkpoint& checkpoint, const Row& row)
{
  return checkpoint.roots[row.session != nullptr ? row.session->root : 0].rev;
}

// The bytes of a row's file as git gives them: true when `feed` was given all of them.
bool stream_row(ReadContext& context,
                const Checkpoint& checkpoint,
                const Row& row,
                const foundation::OutputSink& feed)
{
  const std::string& rev = row_rev(checkpoint, row);
  return row.source.file == File::compact ? context.stream_file(rev, row.path, GIT_TRANSCRIPT_TIMEOUT, feed)
                                          : stream_transcript(context, rev, row.path, feed);
}

RowRead read_row(ReadContext& context,
                 const Checkpoint& checkpoint,
                 const Row& row,
                 const LineHashes& running,
                 bool scan_window,
                 bool scan_own,
                 std::optional<std::size_t> cut = std::nullopt,
                 PrefixLines prefix_lines = PrefixLines::hashed)
{
  // The file the commit's record reads too is taken from that read where it is kept, rather
  // than inflated by git a second time.
  if (KeptFiles* kept = context.kept_files()) {
    const std::string key =
      kept_file_key(row_rev(checkpoint, row), row.path, row.source.file != File::compact);
    RowRead from_record =
      scan_row(row, running, scan_window, scan_own, cut, prefix_lines, [&](const auto& feed) {
        return kept->stream(key, feed);
      });
    if (from_record.read) {
      return from_record;
    }
  }
  return scan_row(
    row, running, scan_window, scan_own, cut, prefix_lines, [&](const foundation::OutputSink& feed) {
      return stream_row(context, checkpoint, row, feed);
    });
}

// Of the rows before the i'th in `order`, the one whose file of the same kind is largest: it
// stands for the session's longest transcript so far (transcripts grow by lines appended). On
// a tie the later one.
std::optional<std::size_t> largest_earlier(const std::vector<Row>& rows,
                                           const std::vector<std::size_t>& order,
                                           std::size_t i)
{
  const Row& row = rows[order[i]];
  std::optional<std::size_t> largest;
  for (std::size_t j = 0; j < i; ++j) {
    const Row& before = rows[order[j]];
    if (before.source.file == row.source.file &&
        (!largest || before.stored_bytes >= rows[order[*largest]].stored_bytes)) {
      largest = j;
    }
  }
  return largest;
}

// True when the row can count as a delta in its session's walk, whose own part is then its
// window: a legacy row from the start is always a snapshot, and its window is never its part.
bool may_be_delta(const Row& row) noexcept
{
  return row.counts_deltas || row.legacy_delta;
}

// The rows of `checkpoint`, in manifest order.
std::vector<Row> rows_of(const Checkpoint& checkpoint, std::size_t index, const std::string& id)
{
  std::vector<Row> rows;
  const auto fill = [&](Row& row,
                        const SessionMetadata* fields,
                        bool has_compact,
                        std::optional<std::string> compact,
                        std::optional<std::string> full) {
    row.checkpoint = index;
    row.checkpoint_id = id;
    row.fields = fields;
    row.session_id = usable_session_id(fields);
    if (fields != nullptr) {
      row.created_at = fields->created_at;
      row.figures = figures_of(fields->token_usage, row.has_subagent);
    }
    row.source = transcript_source(fields, has_compact);
    const std::size_t raw_start = fields != nullptr ? fields->transcript_start : 0;
    row.legacy_delta = !row.counts_deltas && raw_start > 0;
    if (row.source.file == File::compact && compact) {
      row.path = std::move(*compact);
      row.start = fields != nullptr ? fields->compact_transcript_start : 0;
    } else if (row.source.file == File::full && full) {
      row.path = std::move(*full);
      row.start = !row.counts_deltas ? raw_start : fields != nullptr ? fields->token_transcript_start : 0;
    } else {
      row.source.file = File::none;
    }
  };
  if (checkpoint.listed) {
    for (const Session& session : checkpoint.sessions) {
      Row row;
      row.place = rows.size();
      row.session = &session;
      row.counts_deltas = checkpoint.counts_deltas(session);
      fill(row,
           checkpoint.metadata_of(session),
           session.compact_transcript.has_value(),
           session.compact_transcript,
           session.transcript);
      rows.push_back(std::move(row));
    }
    // A checkpoint whose only session lacks figures of its own has them in its root.
    if (rows.size() == 1) {
      bool sub = false;
      const Figures root = figures_of(checkpoint.token_usage, sub);
      if (rows.front().figures == Figures{} && root != Figures{}) {
        rows.front().figures = root;
        rows.front().has_subagent = sub;
      }
    }
    return rows;
  }
  if (checkpoint.older_fields) {
    Row row;
    const std::string path =
      checkpoint.roots.front().at(std::to_string(checkpoint.older_index) + "/full.jsonl");
    fill(row, &*checkpoint.older_fields, false, std::nullopt, path);
    rows.push_back(std::move(row));
  }
  return rows;
}

void add_counts(std::optional<TokenCounts>& sum, const TokenCounts& more)
{
  if (!sum) {
    sum = TokenCounts{};
  }
  sum->input = saturating_add(sum->input, more.input);
  sum->output = saturating_add(sum->output, more.output);
  sum->cache_read = saturating_add(sum->cache_read, more.cache_read);
  sum->cache_creation = saturating_add(sum->cache_creation, more.cache_creation);
  sum->input_uncached = saturating_add(sum->input_uncached, more.input_uncached);
}

// When the walk reads just two rows of the session, an earlier one and the one asked for last,
// both are read at the same time: the later one with the cut guessed from the earlier one's
// size, as when it continues it. Gives the reads by place in `order`, the later one only when
// the guess held (its common start is then known); otherwise the walk reads it after.
std::map<std::size_t, RowRead> read_pair_early(ReadContext& context,
                                               const std::deque<Checkpoint>& checkpoints,
                                               const std::vector<Row>& all,
                                               const std::vector<std::size_t>& order,
                                               const std::vector<char>& needed,
                                               std::size_t last_target,
                                               bool any_legacy)
{
  std::vector<std::size_t> reads;
  for (std::size_t i = 0; i < last_target; ++i) {
    if (needed[i] != 0 && all[order[i]].source.file != File::none) {
      reads.push_back(i);
    }
  }
  std::map<std::size_t, RowRead> ready;
  if (reads.size() != 2 || reads[1] + 1 != last_target) {
    return ready;
  }
  const Row& before = all[order[reads[0]]];
  const Row& row = all[order[reads[1]]];
  if (before.target || !row.target || before.source.file != row.source.file || before.stored_bytes < 0) {
    return ready;
  }
  const LineHashes none;
  const auto read_later = [&](ReadContext& reader, PrefixLines prefix_lines) {
    return read_row(reader,
                    checkpoints[row.checkpoint],
                    row,
                    none,
                    may_be_delta(row),
                    false,
                    static_cast<std::size_t>(before.stored_bytes),
                    prefix_lines);
  };
  const auto read_earlier = [&](ReadContext& reader) {
    return read_row(reader, checkpoints[before.checkpoint], before, none, false, false);
  };
  // Takes the later read when its lines continue the earlier ones from the cut: `common` lines.
  const auto take_later = [&](RowRead& later, std::size_t common) {
    const std::size_t cut_line = later.cut->cut_line;
    if (common != cut_line && common != cut_line + 1) {
      return false;
    }
    later.common = common;
    if (any_legacy) {
      later.own = std::move(later.cut->from_cut[common - cut_line]);
    }
    ready.emplace(reads[1], std::move(later));
    return true;
  };
  const auto compare = [&](RowRead& earlier, RowRead& later) {
    if (earlier.read && later.read) {
      CommonStart common(earlier.hashes);
      for (const std::uint64_t hash : later.hashes) {
        if (common.hashed_line(hash)) {
          break;
        }
      }
      take_later(later, common.common());
    }
    ready.emplace(reads[0], std::move(earlier));
  };
  // The earlier file need not be read when its id shows that it is the later one's start: then
  // the common start is its lines, the last one too when the later text ends it there. Its
  // window never counts (it is no legacy delta), and a transcript in chunks is more than its
  // first file.
  const bool provable = !before.legacy_delta && before.stored_id.size() == 40 &&
                        (before.source.file == File::compact ||
                         static_cast<std::size_t>(before.stored_bytes) < CHUNK_PROBE_BYTES);
  if (provable) {
    // Its lines before the cut are hashed only when the proof fails and they are compared.
    RowRead later = read_later(context, PrefixLines::skipped);
    if (later.read && later.cut->cut_id == before.stored_id) {
      if (take_later(later, later.cut->common())) {
        ready.emplace(reads[0], RowRead{});
        return ready;
      }
    }
    later = read_later(context, PrefixLines::hashed);
    RowRead earlier = read_earlier(context);
    compare(earlier, later);
    return ready;
  }
  RowRead earlier;
  std::exception_ptr failed;
  {
    std::jthread reading([&, reader = context.reader()]() mutable {
      try {
        earlier = read_earlier(reader);
      } catch (...) {
        failed = std::current_exception();
      }
    });
    RowRead later = read_later(context, PrefixLines::hashed);
    reading.join();
    if (failed) {
      std::rethrow_exception(failed);
    }
    compare(earlier, later);
  }
  return ready;
}

// The walk over the rows of one session, in order; `rows` indexes into `all`.
void walk_session(ReadContext& context,
                  const std::deque<Checkpoint>& checkpoints,
                  std::vector<Row>& all,
                  const std::vector<std::size_t>& order,
                  bool standalone)
{
  // Only a session with a row below version 2 needs its earlier rows' transcripts: deltas of
  // version 2 carry their own windows.
  const bool any_legacy = !standalone && std::any_of(order.begin(), order.end(), [&](std::size_t r) {
    return !all[r].counts_deltas;
  });
  std::size_t last_target = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (all[order[i]].target) {
      last_target = i + 1;
    }
  }
  RunningTotal total;
  std::map<File, RunningTranscript> running;
  std::vector<std::size_t> walked; // earlier rows, in order
  // Where the running transcript plays no part, a row's own part is the window its record reads.
  const bool windows_only = standalone || !any_legacy || order.size() == 1;
  // The rows read: those whose share is asked, legacy deltas (an empty window makes a running
  // total of one), and before each asked row the largest earlier file of its kind, which stands
  // for the longest transcript so far (transcripts grow by lines appended).
  std::vector<char> needed(order.size(), 0);
  if (!windows_only) {
    for (std::size_t i = 0; i < last_target; ++i) {
      const Row& row = all[order[i]];
      needed[i] = row.target || row.legacy_delta || row.stored_bytes < 0 ? 1 : 0;
      if (!row.target) {
        continue;
      }
      if (const auto largest = largest_earlier(all, order, i)) {
        needed[*largest] = 1;
      }
    }
  }
  auto ready = read_pair_early(context, checkpoints, all, order, needed, last_target, any_legacy);
  for (std::size_t i = 0; i < last_target; ++i) {
    Row& row = all[order[i]];
    if (windows_only) {
      row.own = total.walk(RowKind::delta, row.figures);
      row.deferred = row.target && row.source.file != File::none;
      continue;
    }
    const bool read = row.source.file != File::none && needed[i] != 0;
    RowRead got;
    if (auto early = ready.find(i); early != ready.end()) {
      got = std::move(ready.at(i));
    } else if (read) {
      got = read_row(context,
                     checkpoints[row.checkpoint],
                     row,
                     running[row.source.file].lines(),
                     row.target && may_be_delta(row),
                     row.target && any_legacy);
    }
    RowKind kind = RowKind::delta;
    if (!standalone && !row.counts_deltas) {
      // A legacy row from the start, or one whose window holds no new line, is a running total.
      const bool empty_window = row.legacy_delta && got.read && got.window_empty;
      kind = !row.legacy_delta || empty_window ? RowKind::snapshot : RowKind::delta;
    }
    row.own = standalone ? row.figures : total.walk(kind, row.figures);
    if (row.target) {
      if (kind == RowKind::snapshot && got.read) {
        row.found = std::make_unique<ToolCalls>(std::move(got.own));
        row.includes_earlier = got.common > 0;
      } else {
        row.found = std::make_unique<ToolCalls>(std::move(got.window));
      }
      if (row.own != row.figures) {
        row.includes_earlier = true;
      }
      if (row.includes_earlier) {
        for (const std::size_t earlier : walked) {
          const Row& before = all[earlier];
          if (before.owner < row.owner) {
            row.earlier.push_back(earlier);
            row.earliest = std::min(row.earliest.value_or(before.owner), before.owner);
          }
        }
      }
    }
    if (got.read) {
      running[row.source.file].offer(std::move(got.hashes));
    }
    walked.push_back(order[i]);
  }
}

void fill_transcript_part(RowShare& row, const ToolCalls& found)
{
  row.skills_used = found.skills.names();
  row.tool_breakdown = Json::object();
  for (const auto& [key, count] : found.breakdown.entries()) {
    row.tool_breakdown[key] = count;
  }
}

// The share's skills, zelkor tool usage and capped histogram: its rows' in order, as one scan of
// their parts one after the other would find them.
void summarize(OwnShare& share)
{
  ToolCalls calls;
  for (const RowShare& row : share.rows) {
    for (const auto& item : row.tool_breakdown.items()) {
      calls.breakdown.add(item.key(), safe_int(item.value()));
    }
    for (const auto& skill : row.skills_used) {
      calls.skills.add(skill);
      if (std::string_view(skill).starts_with(ZELKOR_SKILL_PREFIX)) {
        calls.zelkor_skills.add(skill);
      }
    }
  }
  TranscriptSummary summary = calls.summary();
  share.skills_used = std::move(summary.skills_used);
  share.zelkor_tool_usage = std::move(summary.zelkor_tool_usage);
  share.tool_breakdown = is_set(summary.tool_breakdown) ? std::move(*summary.tool_breakdown) : Json::object();
}

// The sizes and object ids of `names` (REV:PATH) from one `git cat-file --batch-check`, in
// order; absent for a name git gives none for, and all absent when git fails.
std::vector<std::optional<std::pair<std::int64_t, std::string>>> check_objects(
  ReadContext& context,
  const std::vector<std::string>& names)
{
  std::vector<std::optional<std::pair<std::int64_t, std::string>>> found(names.size());
  if (names.empty()) {
    return found;
  }
  std::string input;
  for (const auto& name : names) {
    input += name + "\n";
  }
  const auto result =
    context.git({ "cat-file", "--batch-check=%(objectsize) %(objectname)" }, GIT_TIMEOUT, input);
  if (!result.succeeded()) {
    return found;
  }
  std::string_view out = result.out;
  for (auto& one : found) {
    const std::size_t end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    const std::size_t blank = line.find(' ');
    if (const auto size = foundation::parse_decimal(line.substr(0, blank));
        size && blank != std::string_view::npos) {
      one.emplace(*size, std::string(line.substr(blank + 1)));
    }
    if (end == std::string_view::npos) {
      break;
    }
    out.remove_prefix(end + 1);
  }
  return found;
}

// The sizes and object ids of the files the rows of `sessions` are scanned from, from one `git
// cat-file --batch-check`; what git does not give stays unknown. Then the size of each whole
// transcript in chunks, a round of the same for each chunk further.
void learn_sizes(ReadContext& context,
                 const std::deque<Checkpoint>& checkpoints,
                 std::vector<Row>& all,
                 const std::vector<std::vector<std::size_t>>& sessions)
{
  std::vector<std::size_t> asked;
  std::vector<std::string> names;
  for (const auto& order : sessions) {
    for (const std::size_t r : order) {
      const Row& row = all[r];
      if (row.source.file == File::none) {
        continue;
      }
      const Checkpoint& checkpoint = checkpoints[row.checkpoint];
      std::string name = row_rev(checkpoint, row) + ":" + row.path;
      if (fits_one_line(name)) {
        asked.push_back(r);
        names.push_back(std::move(name));
      }
    }
  }
  std::vector<std::size_t> chunked;
  const auto sizes = check_objects(context, names);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    Row& row = all[asked[i]];
    if (sizes[i]) {
      std::tie(row.stored_bytes, row.stored_id) = *sizes[i];
      row.stored_files.push_back(*sizes[i]);
      if (row.source.file == File::full && static_cast<std::size_t>(row.stored_bytes) >= CHUNK_PROBE_BYTES) {
        chunked.push_back(i);
      }
    }
  }
  // Chunks are numbered from 1 without a gap, as Entire writes them; a guess that misses one
  // makes a total that no read matches, which the walk then reads itself.
  for (std::size_t index = 1; !chunked.empty() && index < 1000; ++index) {
    std::vector<std::string> chunk_names;
    for (const std::size_t i : chunked) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, ".%03zu", index);
      chunk_names.push_back(names[i] + suffix);
    }
    const auto chunk_sizes = check_objects(context, chunk_names);
    std::vector<std::size_t> more;
    for (std::size_t c = 0; c < chunked.size(); ++c) {
      if (chunk_sizes[c]) {
        Row& row = all[asked[chunked[c]]];
        row.stored_files.push_back(std::move(*chunk_sizes[c]));
        more.push_back(chunked[c]);
      }
    }
    chunked = std::move(more);
  }
}

// True when the walk of the session `order` reads transcripts: it has a row below version 2 and
// more than one row.
bool walk_reads(const std::vector<Row>& all, const std::vector<std::size_t>& order)
{
  return order.size() > 1 &&
         std::any_of(order.begin(), order.end(), [&](std::size_t r) { return !all[r].counts_deltas; });
}

// Readers for work done several at a time: `context` itself and, once more than one is asked
// for, `most` - 1 readers (each with a batch) of its own, kept for the whole pass.
class Readers
{
public:
  explicit Readers(ReadContext& context, std::size_t most = OWN_SHARE_READERS) noexcept
    : m_context(context)
    , m_most(most)
  {
  }

  // Calls `work(reader, i)` for each i below `count`, on up to `most` threads. Each thread first
  // takes an item of its own (so each reader that exists is used), then the next one not taken.
  void for_each(std::size_t count, const std::function<void(ReadContext&, std::size_t)>& work)
  {
    const std::size_t threads = std::min(m_most, count);
    if (threads <= 1) {
      for (std::size_t i = 0; i < count; ++i) {
        work(m_context, i);
      }
      return;
    }
    while (m_own.size() + 1 < threads) {
      m_own.push_back(m_context.reader());
    }
    std::atomic<std::size_t> next = threads;
    std::vector<std::exception_ptr> errors(threads);
    const auto run = [&](ReadContext& reader, std::size_t t) {
      try {
        for (std::size_t i = t; i < count; i = next++) {
          work(reader, i);
        }
      } catch (...) {
        errors[t] = std::current_exception();
        next = count;
      }
    };
    {
      std::vector<std::jthread> pool;
      pool.reserve(threads - 1);
      for (std::size_t t = 1; t < threads; ++t) {
        pool.emplace_back([&, t] { run(m_own[t - 1], t); });
      }
      run(m_context, 0);
    }
    for (const auto& error : errors) {
      if (error) {
        std::rethrow_exception(error);
      }
    }
  }

private:
  ReadContext& m_context;
  std::size_t m_most;
  std::vector<ReadContext> m_own;
};

// The walks of `sessions`, which read transcripts: sessions are independent, so several are
// walked at the same time. Each row belongs to one session, so no two threads touch the same row.
void walk_sessions(Readers& readers,
                   const std::deque<Checkpoint>& checkpoints,
                   std::vector<Row>& all,
                   const std::vector<std::vector<std::size_t>>& sessions)
{
  if (sessions.size() > 1) {
    prepare_parallel_scans();
  }
  readers.for_each(sessions.size(), [&](ReadContext& reader, std::size_t i) {
    walk_session(reader, checkpoints, all, sessions[i], false);
  });
}

// A checkpoint found and its session metadata read.
Checkpoint read_checkpoint(ReadContext& context, const std::string& id)
{
  Checkpoint checkpoint = find_checkpoint(context, { id });
  if (checkpoint.found()) {
    read_session_metadata(context, checkpoint);
  }
  return checkpoint;
}

// The row's file read as its record reads it when `ask`ed; absent unless read whole.
std::optional<CutRead> read_with_cut(ReadContext& context,
                                     const Checkpoint& checkpoint,
                                     const Row& row,
                                     const CutAsk& ask)
{
  CutProbe probe(row.source.format, ask.cut, CutProbe::Proof::hash, row.start, ask.whole);
  const auto feed = [&](std::string_view piece) {
    probe.feed(piece);
    return true;
  };
  if (!stream_row(context, checkpoint, row, feed)) {
    return std::nullopt;
  }
  return probe.finish();
}

// What a session walked from its records' reads needs of each row's read: the lines after the
// cut are the row's own part when the bytes before it are the session's running transcript, the
// longest transcript read so far. A session whose reads cannot show that is walked by
// walk_session, which reads it again.
bool walk_from_cuts(const std::vector<Row>& all,
                    const std::vector<std::size_t>& order,
                    std::size_t last_target,
                    const std::vector<const CutRead*>& reads,
                    const std::vector<std::size_t>& cuts)
{
  // The running transcript of each kind of file: its lines and its read.
  std::map<File, std::pair<std::size_t, const CutRead*>> running;
  for (std::size_t i = 0; i < last_target; ++i) {
    const CutRead* got = reads[i];
    if (got == nullptr) {
      return false;
    }
    auto& [lines, from] = running[all[order[i]].source.file];
    const bool continues = from == nullptr ? cuts[i] == 0
                                           : from->bytes == cuts[i] && from->hash && got->cut_hash &&
                                               *from->hash == *got->cut_hash;
    if (!continues) {
      return false;
    }
    if (got->lines > lines) {
      lines = got->lines;
      from = got;
    }
  }
  return true;
}

} // namespace

struct SharePass::State
{
  State(ReadContext& read_context,
        const std::vector<HistoryCommit>& commits,
        const std::vector<std::string>& shares_asked,
        std::size_t reader_count)
    : context(read_context)
    , history(commits)
    , targets(shares_asked)
    , readers(read_context, reader_count)
  {
  }

  ReadContext& context;
  const std::vector<HistoryCommit>& history;
  std::vector<std::string> targets;
  std::unordered_map<std::string, std::size_t> position; // commit -> index in history
  // Rows point into their checkpoints, which therefore never move.
  std::deque<Checkpoint> checkpoints;
  std::vector<Row> rows;
  std::vector<std::string> models; // each checkpoint's manifest "model", by index
  Readers readers;
  std::unordered_map<std::string, OwnShare> shares; // by commit hash, filled in by share()
  std::vector<std::vector<std::size_t>> reading;    // sessions walk() reads the transcripts of
  // Sessions walked from the records' reads, each when a share first needs it.
  struct Late
  {
    std::vector<std::size_t> order;
    std::size_t last_target = 0;
    std::vector<std::size_t> cuts; // by place: the size of the earlier transcript its cut follows
    bool walked = false;
  };
  std::vector<Late> late;
  std::vector<std::vector<std::size_t>> late_of; // by target: its late sessions
  std::vector<std::vector<std::size_t>> waits;   // by target: the targets whose reads it needs
  CutAsks asks;
  CutReads cuts;
  std::unordered_map<std::string, std::size_t> shared; // checkpoints kept whole for the records

  void walk_late(Late& session);
  std::pair<OwnShare, std::vector<DeferredRow>> assemble(std::size_t target);
};

SharePass::SharePass(ReadContext& context,
                     const std::vector<HistoryCommit>& history,
                     const std::vector<std::string>& targets,
                     const SessionIndex* session_index,
                     std::size_t late_span,
                     std::size_t reader_count)
  : m(std::make_unique<State>(context, history, targets, reader_count))
{
  State& s = *m;
  auto& shares = s.shares;
  auto& position = s.position;
  auto& checkpoints = s.checkpoints;
  auto& rows = s.rows;
  auto& models = s.models;
  auto& readers = s.readers;
  for (std::size_t i = 0; i < history.size(); ++i) {
    position.try_emplace(history[i].hash, i);
  }
  // The oldest commit naming a checkpoint owns its rows.
  std::unordered_map<std::string, std::size_t> owner;
  for (std::size_t i = 0; i < history.size(); ++i) {
    for (const auto& id : history[i].ids) {
      owner.try_emplace(id, i);
    }
  }

  std::unordered_map<std::string, std::optional<std::size_t>> read_ids; // id -> checkpoints index
  // Checkpoints read ahead, several at a time, each taken here when first asked for, so that
  // the rows come in the same order as when each is read on demand.
  std::unordered_map<std::string, Checkpoint> ahead;
  const auto read_ahead = [&](const std::vector<std::string>& wanted) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const auto& id : wanted) {
      if (!read_ids.contains(id) && !ahead.contains(id) && seen.insert(id).second) {
        ids.push_back(id);
      }
    }
    std::vector<Checkpoint> read(ids.size());
    readers.for_each(ids.size(),
                     [&](ReadContext& reader, std::size_t i) { read[i] = read_checkpoint(reader, ids[i]); });
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ahead.emplace(std::move(ids[i]), std::move(read[i]));
    }
  };
  const auto checkpoint_of = [&](const std::string& id) -> std::optional<std::size_t> {
    auto [it, first] = read_ids.try_emplace(id);
    if (first) {
      Checkpoint checkpoint;
      if (auto early = ahead.find(id); early != ahead.end()) {
        checkpoint = std::move(early->second);
        ahead.erase(early);
      } else {
        checkpoint = read_checkpoint(context, id);
      }
      if (checkpoint.found()) {
        checkpoints.push_back(std::move(checkpoint));
        it->second = checkpoints.size() - 1;
      }
    }
    return it->second;
  };

  std::set<std::string> row_ids; // checkpoints whose rows are taken
  const auto take_rows = [&](const std::string& id) {
    if (!row_ids.insert(id).second) {
      return;
    }
    const auto index = checkpoint_of(id);
    if (!index) {
      return;
    }
    Checkpoint& checkpoint = checkpoints[*index];
    for (Row& row : rows_of(checkpoint, *index, id)) {
      row.owner = owner.contains(id) ? owner.at(id) : history.size();
      rows.push_back(std::move(row));
    }
    // The manifest has given its rows; a long one need not stay while they are walked, unless
    // the records read the checkpoint from here.
    if (checkpoint.manifest) {
      models.resize(std::max(models.size(), *index + 1));
      models[*index] = checkpoint.model;
      if (late_span > 0) {
        s.shared.try_emplace(id, *index);
      } else {
        checkpoint.manifest.reset();
      }
    }
  };

  // The targets' own checkpoints, and the sessions they hold.
  std::set<std::string> sessions;
  std::unordered_map<std::size_t, std::size_t> target_of; // index in history -> target
  {
    std::vector<std::string> wanted;
    for (const auto& target : targets) {
      if (const auto at = position.find(target); at != position.end()) {
        wanted.insert(wanted.end(), history[at->second].ids.begin(), history[at->second].ids.end());
      }
    }
    read_ahead(wanted);
  }
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const auto at = position.find(targets[t]);
    if (at == position.end()) {
      continue;
    }
    target_of.try_emplace(at->second, t);
    OwnShare& share = shares[targets[t]];
    share.named_checkpoints = history[at->second].ids.size();
    for (const auto& id : history[at->second].ids) {
      if (!checkpoint_of(id)) {
        share.missing_checkpoints.push_back(id);
      }
      take_rows(id);
    }
  }
  for (const Row& row : rows) {
    if (!row.session_id.empty()) {
      sessions.insert(row.session_id);
    }
  }
  // Earlier rows of those sessions: the checkpoint commits' messages say which checkpoints they
  // are; one none names is read to learn its sessions.
  if (!sessions.empty()) {
    SessionIndex read_here;
    const SessionIndex& index =
      session_index != nullptr ? *session_index : (read_here = read_session_index(context));
    std::vector<std::string> earlier;
    for (const HistoryCommit& commit : history) {
      for (const auto& id : commit.ids) {
        const auto named = index.find(id);
        if (named == index.end() || std::any_of(named->second.begin(),
                                                named->second.end(),
                                                [&](const auto& one) { return sessions.contains(one); })) {
          earlier.push_back(id);
        }
      }
    }
    read_ahead(earlier);
    for (const auto& id : earlier) {
      take_rows(id);
    }
  }
  for (Row& row : rows) {
    row.target = target_of.contains(row.owner);
  }

  // Each session's rows in the order their work landed: by owning commit, then created_at, then
  // checkpoint id. A row without a session stands alone.
  std::map<std::string, std::vector<std::size_t>> by_session;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].owner >= history.size()) {
      continue;
    }
    if (rows[r].session_id.empty()) {
      walk_session(context, checkpoints, rows, { r }, true);
    } else {
      by_session[rows[r].session_id].push_back(r);
    }
  }
  std::vector<std::vector<std::size_t>> reading; // sessions whose walk reads transcripts
  for (auto& [session, order] : by_session) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return std::tie(rows[a].owner, rows[a].created_at, rows[a].checkpoint_id) <
             std::tie(rows[b].owner, rows[b].created_at, rows[b].checkpoint_id);
    });
    if (walk_reads(rows, order)) {
      reading.push_back(std::move(order));
    } else {
      walk_session(context, checkpoints, rows, order, false);
    }
  }
  learn_sizes(context, checkpoints, rows, reading);

  // A session whose rows up to its last target are all the targets' own, read whole by their
  // records within `late_span` targets of each other, is walked from those reads: each row read
  // with a cut at the size of the largest earlier file of its kind, which is the running
  // transcript when the transcripts grow by lines appended.
  s.late_of.resize(targets.size());
  s.waits.resize(targets.size());
  for (auto& order : reading) {
    State::Late session;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (rows[order[i]].target) {
        session.last_target = i + 1;
      }
    }
    std::set<std::size_t> slots;
    bool fits = late_span > 0;
    for (std::size_t i = 0; fits && i < session.last_target; ++i) {
      const Row& row = rows[order[i]];
      fits =
        row.target && row.session != nullptr && row.source.file != File::none && !row.stored_files.empty();
      if (fits) {
        slots.insert(target_of.at(row.owner));
      }
    }
    if (!fits || slots.empty() || *slots.rbegin() - *slots.begin() >= late_span) {
      s.reading.push_back(std::move(order));
      continue;
    }
    for (std::size_t i = 0; i < session.last_target; ++i) {
      const Row& row = rows[order[i]];
      const auto largest = largest_earlier(rows, order, i);
      // Read as one text: the file, then each chunk after a line feed.
      std::size_t cut = 0;
      if (largest) {
        const auto& files = rows[order[*largest]].stored_files;
        cut = files.size() - 1;
        for (const auto& file : files) {
          cut += static_cast<std::size_t>(file.first);
        }
      }
      session.cuts.push_back(cut);
      // Any row but the last of its kind may be the running transcript a later cut follows.
      const bool last = std::none_of(order.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     order.begin() + static_cast<std::ptrdiff_t>(session.last_target),
                                     [&](std::size_t r) { return rows[r].source.file == row.source.file; });
      s.asks[{ row.checkpoint_id, row.place }] = { row.path, cut, !last };
    }
    const std::size_t index = s.late.size();
    for (const std::size_t t : slots) {
      s.late_of[t].push_back(index);
      s.waits[t].insert(s.waits[t].end(), slots.begin(), slots.end());
    }
    session.order = std::move(order);
    s.late.push_back(std::move(session));
  }
  for (auto& waits : s.waits) {
    std::sort(waits.begin(), waits.end());
    waits.erase(std::unique(waits.begin(), waits.end()), waits.end());
  }
}

SharePass::~SharePass() = default;

const CutAsks& SharePass::asks() const noexcept
{
  return m->asks;
}

const Checkpoint* SharePass::checkpoint(const std::vector<std::string>& ids) const
{
  if (ids.size() != 1) {
    return nullptr;
  }
  const auto it = m->shared.find(ids.front());
  return it == m->shared.end() ? nullptr : &m->checkpoints[it->second];
}

void SharePass::walk()
{
  walk_sessions(m->readers, m->checkpoints, m->rows, m->reading);
  m->reading.clear();
}

const std::vector<std::size_t>& SharePass::waits(std::size_t target) const
{
  static const std::vector<std::size_t> none;
  return target < m->waits.size() ? m->waits[target] : none;
}

void SharePass::take_cuts(CutReads&& cuts)
{
  for (auto& [key, read] : cuts) {
    if (m->asks.contains(key)) {
      m->cuts.insert_or_assign(key, std::move(read));
    }
  }
}

const OwnShare* SharePass::planned(const std::string& target) const
{
  const auto it = m->shares.find(target);
  return it == m->shares.end() ? nullptr : &it->second;
}

std::optional<std::pair<OwnShare, std::vector<DeferredRow>>> SharePass::share(std::size_t target)
{
  State& s = *m;
  if (target >= s.targets.size() || !s.position.contains(s.targets[target])) {
    return std::nullopt;
  }
  if (target < s.late_of.size()) {
    for (const std::size_t session : s.late_of[target]) {
      s.walk_late(s.late[session]);
    }
  }
  return s.assemble(target);
}

void SharePass::State::walk_late(Late& session)
{
  if (session.walked) {
    return;
  }
  session.walked = true;
  const auto& order = session.order;
  std::vector<const CutRead*> got(session.last_target, nullptr);
  // A row its record read without the cut (read before the cuts were known) is read here.
  std::vector<CutRead> read_here;
  read_here.reserve(session.last_target);
  for (std::size_t i = 0; i < session.last_target; ++i) {
    const Row& row = rows[order[i]];
    const RowKey key{ row.checkpoint_id, row.place };
    if (const auto it = cuts.find(key); it != cuts.end()) {
      got[i] = &it->second;
    } else if (auto read = read_with_cut(context, checkpoints[row.checkpoint], row, asks.at(key))) {
      read_here.push_back(std::move(*read));
      got[i] = &read_here.back();
    }
  }
  if (!walk_from_cuts(rows, order, session.last_target, got, session.cuts)) {
    walk_session(context, checkpoints, rows, order, false);
  } else {
    // As walk_session walks a session whose rows are all read: a row's window, its record's
    // own, is filled in from the record's findings.
    RunningTotal total;
    std::vector<std::size_t> walked;
    for (std::size_t i = 0; i < session.last_target; ++i) {
      Row& row = rows[order[i]];
      const CutRead& read = *got[i];
      RowKind kind = RowKind::delta;
      if (!row.counts_deltas) {
        kind = !row.legacy_delta || read.window_empty ? RowKind::snapshot : RowKind::delta;
      }
      row.own = total.walk(kind, row.figures);
      if (kind == RowKind::snapshot) {
        row.found = std::make_unique<ToolCalls>(read.own());
        row.includes_earlier = read.common() > 0;
      } else {
        row.deferred = true;
      }
      if (row.own != row.figures) {
        row.includes_earlier = true;
      }
      if (row.includes_earlier) {
        for (const std::size_t earlier : walked) {
          const Row& before = rows[earlier];
          if (before.owner < row.owner) {
            row.earlier.push_back(earlier);
            row.earliest = std::min(row.earliest.value_or(before.owner), before.owner);
          }
        }
      }
      walked.push_back(order[i]);
    }
  }
  for (std::size_t i = 0; i < session.last_target; ++i) {
    cuts.erase({ rows[order[i]].checkpoint_id, rows[order[i]].place });
  }
}

std::pair<OwnShare, std::vector<DeferredRow>> SharePass::State::assemble(std::size_t t)
{
  // Its rows in manifest order; a row an older commit owns is shown with nothing of its own.
  const std::string& target = targets[t];
  const auto at = position.find(target);
  std::vector<DeferredRow> deferred;
  OwnShare& share = shares[target];
  std::set<std::string> earlier;
  std::optional<std::size_t> earliest;
  for (const auto& id : history[at->second].ids) {
    for (const Row& row : rows) {
      if (row.checkpoint_id != id) {
        continue;
      }
      RowShare out;
      out.checkpoint_id = row.checkpoint_id;
      out.session_id = row.session_id;
      const std::optional<TokenUsage> none;
      const auto& usage = row.fields != nullptr ? row.fields->token_usage : none;
      if (row.fields != nullptr) {
        out.agent = row.fields->agent.value_or("");
        out.model = usage ? usage->counts.model : "";
        if (out.model.empty()) {
          out.model = row.fields->model;
        }
      }
      if (out.model.empty() && row.checkpoint < models.size()) {
        out.model = models[row.checkpoint];
      }
      out.subagent_model = usage && usage->subagent ? usage->subagent->model : "";
      if (row.owner != at->second) {
        // Named again: shown, counted where it was first named.
        out.includes_earlier = true;
        if (row.owner < at->second) {
          earlier.insert(row.checkpoint_id);
          earliest = std::min(earliest.value_or(row.owner), row.owner);
        }
        if (row.has_subagent) {
          out.subagent_tokens = TokenCounts{};
        }
      } else {
        out.tokens = counts(row.own, input_uncached);
        out.cache_creation_1h = row.own[cache_creation_1h];
        out.api_call_count = row.own[api_calls];
        if (row.has_subagent) {
          out.subagent_tokens = counts(row.own, sub_input_uncached);
        }
        if (row.found) {
          fill_transcript_part(out, *row.found);
        }
        out.includes_earlier = row.includes_earlier;
        for (const std::size_t before : row.earlier) {
          earlier.insert(rows[before].checkpoint_id);
        }
        if (row.earliest) {
          earliest = std::min(earliest.value_or(*row.earliest), *row.earliest);
        }
        if (row.deferred) {
          deferred.push_back({ share.rows.size(), { row.checkpoint_id, row.place } });
        }
      }
      share.tokens.input = saturating_add(share.tokens.input, out.tokens.input);
      share.tokens.output = saturating_add(share.tokens.output, out.tokens.output);
      share.tokens.cache_read = saturating_add(share.tokens.cache_read, out.tokens.cache_read);
      share.tokens.cache_creation = saturating_add(share.tokens.cache_creation, out.tokens.cache_creation);
      share.tokens.input_uncached = saturating_add(share.tokens.input_uncached, out.tokens.input_uncached);
      share.api_call_count = saturating_add(share.api_call_count, out.api_call_count);
      if (out.subagent_tokens) {
        add_counts(share.subagent_tokens, *out.subagent_tokens);
      }
      share.rows.push_back(std::move(out));
    }
  }
  share.earlier_checkpoints = earlier.size();
  if (earliest) {
    share.earlier_since = history[*earliest].hash;
  }
  summarize(share);
  OwnShare done = std::move(share);
  shares.erase(target);
  return { std::move(done), std::move(deferred) };
}

OwnShares read_own_shares(ReadContext& context,
                          const std::vector<HistoryCommit>& history,
                          const std::vector<std::string>& targets,
                          const SessionIndex* session_index)
{
  SharePass pass(context, history, targets, session_index);
  pass.walk();
  OwnShares result;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    if (auto share = pass.share(t)) {
      auto& [own, deferred] = *share;
      if (!deferred.empty()) {
        result.deferred[targets[t]] = std::move(deferred);
      }
      result.shares.insert_or_assign(targets[t], std::move(own));
    }
  }
  return result;
}

void complete_own_share(OwnShare& share,
                        const std::vector<DeferredRow>& deferred,
                        const SessionFindings& sessions)
{
  for (const auto& [index, key] : deferred) {
    const auto found = sessions.find(key);
    if (index < share.rows.size() && found != sessions.end()) {
      fill_transcript_part(share.rows[index], *found->second);
    }
  }
  summarize(share);
}

std::optional<PendingShare> read_pending_share(ReadContext& context, std::string_view commit)
{
  // The checkpoint commits' messages are read beside the history: a commit of one session's
  // work waits for both.
  SessionIndex index;
  std::exception_ptr failed;
  std::optional<std::jthread> indexing;
  try {
    indexing.emplace([&, reader = context.reader()]() mutable {
      try {
        index = read_session_index(reader);
      } catch (...) {
        failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: read_own_shares reads it when it needs it.
  }
  // git log lists the commit itself first, so its first record is the commit's hash.
  std::string hash;
  const auto history = read_history(context, commit, &hash);
  const bool beside = indexing.has_value();
  indexing.reset();
  if (failed) {
    std::rethrow_exception(failed);
  }
  if (!history) {
    return std::nullopt;
  }
  if (history->empty()) {
    return PendingShare{ .share = {}, .deferred = {}, .complete = true };
  }
  auto shares = read_own_shares(context, *history, { hash }, beside ? &index : nullptr);
  const auto it = shares.shares.find(hash);
  if (it == shares.shares.end()) {
    return PendingShare{ .share = {}, .deferred = {}, .complete = true };
  }
  return PendingShare{ std::move(it->second), std::move(shares.deferred[hash]) };
}

std::optional<OwnShare> read_commit_own_share(ReadContext& context,
                                              std::string_view commit,
                                              const SessionFindings& sessions)
{
  auto pending = read_pending_share(context, commit);
  if (!pending) {
    return std::nullopt;
  }
  if (!pending->complete) {
    complete_own_share(pending->share, pending->deferred, sessions);
  }
  return std::move(pending->share);
}

} // namespace detail

} // namespace zelkor_precommit::agents::entire
