#pragma once

// The one way the component reaches git: a context per operation that runs git in the
// repository, reads files at a checkpoint's root, remembers a time-out and tells the report what
// it read.

#include "agents/entire/core/types.hpp"
#include "agents/entire/find/blob_batch.hpp"
#include "agents/entire/find/kept_files.hpp"
#include "foundation/process.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire {

// Where one checkpoint lives: a revision whose tree holds it, and its folder in that tree (empty
// when the checkpoint is the whole tree, as under its own ref).
struct CheckpointRoot
{
  std::string rev;
  std::string folder;

  // The path of `name` inside the checkpoint's folder.
  std::string at(std::string_view name) const;

  bool operator==(const CheckpointRoot&) const = default;
};

namespace detail {

inline constexpr std::chrono::seconds GIT_TIMEOUT{ 5 };
inline constexpr std::chrono::seconds GIT_TRANSCRIPT_TIMEOUT{ 10 };
// A git answer longer than this (a runaway or hostile git) is no answer: reading on would only
// fill memory until the time-out.
inline constexpr std::size_t GIT_MAX_OUTPUT_BYTES = std::size_t{ 256 } << 20;

// True when `text` fits one line of a git batch's input: no control character would split or end it.
bool fits_one_line(std::string_view text) noexcept;

// True for a path that `git show REV:PATH` reads as exactly that file. Other paths are still
// read, but as a blob (`git cat-file blob REV:PATH`), which can only ever give that file.
bool is_plain_branch_path(std::string_view path) noexcept;

// How a context reads transcripts. The defaults are what the component does; a benchmark may
// ask for the plainest reading to compare against.
struct ReadOptions
{
  // Sessions of one checkpoint read at the same time, each by a git of its own (1: one after
  // the other, on the caller's thread).
  std::size_t parallel_reads = 4;
  // git streams a large blob as it inflates it instead of inflating all of it first
  // (core.bigFileThreshold).
  bool stream_large_blobs = true;
  // Files, listings and object types are asked of a `git cat-file --batch-command` that the
  // context keeps running (BlobBatch, started when first asked), for a caller that reads many
  // commits; what it cannot answer is asked of a git of its own, as without it. It answers one
  // question at a time, on one thread.
  bool batch = false;
  // Warnings that would repeat over many commits are counted (tally_version) for the caller to
  // say once, instead of being logged each time.
  bool tally_warnings = false;
};

// Blobs above this are streamed out by git when ReadOptions::stream_large_blobs is set.
inline constexpr std::string_view STREAMED_BLOB_THRESHOLD = "1m";

class ReadContext
{
public:
  // `report` (nullptr: none) is told what is read and must outlive the context.
  explicit ReadContext(std::filesystem::path repo_root,
                       ReadReport* report = nullptr,
                       ReadOptions options = {});

  // A context for another thread: the same repository, options and time-out (once one of them
  // times out, neither runs git again), no report; what it reads is noted in its own notes()
  // when this context lists reads, for the caller to add in order. It shares this context's
  // batch, so with one it is used on this context's thread only.
  ReadContext worker() const;
  // A worker with a batch of its own, for reading on another thread alongside this context.
  ReadContext reader() const;
  // A context for another thread that reads in its own way (`options`) alongside this one: the
  // same repository and time-out, the same kept files, no report and no notes.
  ReadContext companion(ReadOptions options) const;

  const std::filesystem::path& repo_root() const noexcept { return m_repo_root; }
  ReadReport* report() const noexcept { return m_report; }
  const ReadOptions& options() const noexcept { return m_options; }

  // git with `args` in the repository, bounded by `timeout`; standard error is captured only to
  // keep it off the terminal. After one call has timed out every later call fails at once as
  // timed out, so a git that hangs costs one time-out, not one per read.
  foundation::ProcessResult git(std::vector<std::string> args,
                                std::chrono::milliseconds timeout,
                                std::optional<std::string> input = std::nullopt);

  // git as above with its standard output handed to `sink` as it arrives (`out` stays empty),
  // at most `max_output_bytes` of it (0: no limit, for a sink that keeps little of it).
  foundation::ProcessResult git_streaming(std::vector<std::string> args,
                                          std::chrono::milliseconds timeout,
                                          const foundation::OutputSink& sink,
                                          std::size_t max_output_bytes = GIT_MAX_OUTPUT_BYTES);

  // The bytes of the file at `path` in the tree of `rev`, or absent when git fails, times out
  // or `path` cannot be passed to it: stream_file's bytes, kept.
  std::optional<std::string> read_file(std::string_view rev,
                                       std::string_view path,
                                       std::chrono::milliseconds timeout);

  // The bytes of the same file handed to `sink` as git writes them; true when git succeeded,
  // and only then are the bytes the whole file (at most GIT_MAX_OUTPUT_BYTES). The batch is
  // asked first when there is one; what it cannot answer is the same read by a git of its own.
  // For large files: git streams them too when the options say so.
  bool stream_file(std::string_view rev,
                   std::string_view path,
                   std::chrono::milliseconds timeout,
                   const foundation::OutputSink& sink);

  // The names of the files (blobs) in the folder `folder` ("" for the top) of the tree of `rev`,
  // or absent when git fails or times out.
  std::optional<std::vector<std::string>> list_files(std::string_view rev, std::string_view folder);

  // The type ("tree", "blob", ...) of the object each of `names` names (each one line), absent
  // where there is none; absent as a whole when git fails or times out. One git for all of them.
  std::optional<std::vector<std::optional<std::string>>> object_types(const std::vector<std::string>& names);

  bool timed_out() const noexcept { return m_state->timed_out; }
  // How many of this context's own git calls timed out or were refused for an earlier time-out.
  std::size_t timeouts_met() const noexcept { return m_timeouts_met; }
  // Some git could not be started at all.
  bool start_failed() const noexcept { return m_state->start_failed; }

  // Adds a line to the report's reads (a worker's: to its notes), when reads are listed.
  void note(std::string line);

  // With ReadOptions::tally_warnings: counts a checkpoint written by the Entire version
  // `version` outside the tested line and returns true; without, returns false (log it).
  bool tally_version(std::string_view version);
  // The versions tallied in every context of the operation, in order of first sight, each with
  // the checkpoints that named it.
  std::vector<std::pair<std::string, std::size_t>> tallied_versions() const;

  // The files that reads of this operation keep for each other; nullptr: none are kept.
  KeptFiles* kept_files() const noexcept { return m_state->kept.get(); }
  // Keeps files in `kept` from now on, in every context of the operation; set before any of
  // them reads on another thread.
  void keep_files(std::shared_ptr<KeptFiles> kept) noexcept { m_state->kept = std::move(kept); }

  // A worker's notes, taken out.
  std::vector<std::string> take_notes() noexcept { return std::move(m_notes); }

private:
  // What every context of one operation shares, whichever thread it runs on.
  struct State
  {
    std::atomic<bool> timed_out = false;
    std::atomic<bool> start_failed = false;
    mutable std::mutex tally_mutex;
    std::vector<std::pair<std::string, std::size_t>> versions;
    std::shared_ptr<KeptFiles> kept;
  };

  foundation::ProcessResult finish(foundation::ProcessResult result);
  // `read` asked of the batch into `sink`, a time-out remembered as the context's own; absent
  // when there is no batch to ask (none, an earlier time-out, a name that is not one line).
  std::optional<BlobBatch::Answer> ask_batch(const ObjectRead& read, const foundation::OutputSink& sink);
  void note_read(const std::string& spec, bool read, std::size_t bytes);
  // Why `args` cannot be run at all (timed out before, a NUL in an argument), as a result.
  std::optional<foundation::ProcessResult> refuse(const std::vector<std::string>& args);

  std::filesystem::path m_repo_root;
  ReadReport* m_report;
  ReadOptions m_options;
  std::shared_ptr<State> m_state;
  std::shared_ptr<BlobBatch> m_batch; // with ReadOptions::batch
  bool m_list_reads;
  std::size_t m_timeouts_met = 0;
  std::vector<std::string> m_notes; // a worker's
};

} // namespace detail

} // namespace zelkor_precommit::agents::entire
