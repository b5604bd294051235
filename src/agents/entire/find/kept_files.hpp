#pragma once

// Files that one read of an operation keeps for another read of the same operation that needs
// the same bytes, on another thread: the record's transcript reads hand a commit's own share the
// transcripts they stream, so that git inflates a large transcript once.

#include "foundation/process.hpp"

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelkor_precommit::agents::entire::detail {

// At most this many bytes are kept at a time in all; a file that would pass it is not kept.
inline constexpr std::size_t KEPT_MAX_BYTES = std::size_t{ 64 } << 20;

// The key of the file at `path` in the tree of `rev`, read as a transcript in chunks
// (`chunked`) or as one file.
std::string kept_file_key(std::string_view rev, std::string_view path, bool chunked);

class KeptFiles
{
public:
  explicit KeptFiles(std::size_t max_bytes = KEPT_MAX_BYTES) noexcept
    : m_max_bytes(max_bytes)
  {
  }

  // The reading side: the bytes of one file as they are read. Destroyed unfinished: the file
  // was not read whole.
  class Keeper
  {
  public:
    Keeper() = default;
    Keeper(Keeper&& other) noexcept;
    Keeper& operator=(Keeper&&) = delete;
    ~Keeper();

    void add(std::string_view piece);
    // The read ended; `whole`: its bytes are the whole file.
    void finish(bool whole);

  private:
    friend class KeptFiles;
    Keeper(KeptFiles* files, std::string key) noexcept
      : m_files(files)
      , m_key(std::move(key))
    {
    }

    KeptFiles* m_files = nullptr; // nullptr: not kept
    std::string m_key;
  };

  // The files the reading side is about to read; a file not announced is not waited for.
  void announce(const std::vector<std::string>& keys);
  // Keeps the file `key` as it is read; a file kept already, or once no one asks for files any
  // more, gives a keeper that keeps nothing.
  Keeper keep(const std::string& key);
  // The reading side reads no more files: no one waits for a file not read by now.
  void close();
  // No one asks for files any more: nothing more is kept, and what is kept is let go.
  void release();

  // The bytes of the file `key` handed to `sink` as they come, waiting for them while the
  // reading side may still read it: true when the sink was given the whole file. False: the
  // file is not kept (not announced, not read whole, too large, streamed before: each file is
  // handed on once, and let go as it is), and what the sink saw, if anything, is no file.
  bool stream(const std::string& key, const foundation::OutputSink& sink);

private:
  enum class State
  {
    reading,
    whole,
    failed, // not read whole, or not kept whole
  };
  // Bytes in blocks that grow to a MiB: few allocations for a large file, little for a
  // small one. A byte once added is never moved or changed.
  struct Block
  {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  struct File
  {
    std::vector<Block> blocks;
    State state = State::reading;
    bool taken = false; // streamed once: its blocks are let go as they are handed on
  };

  void add(const std::string& key, std::string_view piece);
  void finish(const std::string& key, bool whole);

  const std::size_t m_max_bytes;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, File> m_files;
  std::set<std::string> m_announced;
  std::size_t m_bytes = 0;
  std::size_t m_streams = 0; // streams running: nothing is let go under them
  bool m_planned = false;    // announce was called
  bool m_closed = false;
  bool m_released = false;
};

} // namespace zelkor_precommit::agents::entire::detail
