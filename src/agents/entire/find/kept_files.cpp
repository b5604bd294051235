/*
 * Passes the bytes of a file from the thread reading it to another that needs them, through one
 * map guarded by one mutex. A Keeper appends pieces while stream() follows behind, sleeping on the
 * shared condition variable until there is more, the file ends or waiting is pointless. The sink
 * runs with the mutex unlocked, so a slow consumer does not hold up the reader.
 */
#include "agents/entire/find/kept_files.hpp"

#include <algorithm>
#include <cstring>

namespace zelkor_precommit::agents::entire::detail {

namespace {

// Blocks double from the first size to the largest: 64, 128, 256, 512 KiB, then 1 MiB each.
constexpr std::size_t k_first_block = std::size_t{ 64 } << 10;
constexpr std::size_t k_largest_block = std::size_t{ 1 } << 20;

} // namespace

std::string kept_file_key(std::string_view rev, std::string_view path, bool chunked)
{
  std::string key(chunked ? "chunked " : "file ");
  key += rev;
  key += ':';
  key += path;
  return key;
}

// The source must lose its pointer, or its destructor would mark the file failed while this keeper
// is still adding to it.
KeptFiles::Keeper::Keeper(Keeper&& other) noexcept
  : m_files(std::exchange(other.m_files, nullptr))
  , m_key(std::move(other.m_key))
{
}

KeptFiles::Keeper::~Keeper()
{
  finish(false);
}

void KeptFiles::Keeper::add(std::string_view piece)
{
  if (m_files != nullptr) {
    m_files->add(m_key, piece);
  }
}

void KeptFiles::Keeper::finish(bool whole)
{
  if (m_files != nullptr) {
    std::exchange(m_files, nullptr)->finish(m_key, whole);
  }
}

void KeptFiles::announce(const std::vector<std::string>& keys)
{
  {
    const std::lock_guard lock(m_mutex);
    m_planned = true;
    m_announced.insert(keys.begin(), keys.end());
  }
  m_changed.notify_all();
}

KeptFiles::Keeper KeptFiles::keep(const std::string& key)
{
  {
    const std::lock_guard lock(m_mutex);
    // The insertion is the claim: the first keeper of a key wins, and a failed file's entry still
    // blocks a second one.
    if (m_released || !m_files.try_emplace(key).second) {
      return {};
    }
  }
  m_changed.notify_all();
  return Keeper(this, key);
}

void KeptFiles::add(const std::string& key, std::string_view piece)
{
  const std::lock_guard lock(m_mutex);
  // Once released, what was kept is gone.
  const auto it = m_files.find(key);
  if (it == m_files.end() || it->second.state != State::reading || m_released) {
    return;
  }
  File& file = it->second;
  // Written as a subtraction because m_bytes never exceeds m_max_bytes, so it cannot wrap as a sum
  // could.
  if (piece.size() > m_max_bytes - m_bytes) {
    file.state = State::failed;
    m_changed.notify_all();
    return;
  }
  m_bytes += piece.size();
  while (!piece.empty()) {
    if (file.blocks.empty() || file.blocks.back().used == file.blocks.back().capacity) {
      const std::size_t capacity =
        file.blocks.empty() ? k_first_block : std::min(2 * file.blocks.back().capacity, k_largest_block);
      file.blocks.push_back({ std::make_unique_for_overwrite<char[]>(capacity), capacity, 0 });
    }
    Block& block = file.blocks.back();
    const std::size_t take = std::min(piece.size(), block.capacity - block.used);
    std::memcpy(block.bytes.get() + block.used, piece.data(), take);
    block.used += take;
    piece.remove_prefix(take);
  }
  m_changed.notify_all();
}

void KeptFiles::finish(const std::string& key, bool whole)
{
  {
    const std::lock_guard lock(m_mutex);
    // A file already failed for its size stays failed, even when its reader then reports a whole
    // read.
    if (const auto it = m_files.find(key); it != m_files.end() && it->second.state == State::reading) {
      it->second.state = whole ? State::whole : State::failed;
    }
  }
  m_changed.notify_all();
}

void KeptFiles::close()
{
  {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
}

void KeptFiles::release()
{
  {
    const std::lock_guard lock(m_mutex);
    m_released = true;
    // A running stream still holds an iterator into the map, so the last one to end does the
    // clearing instead.
    if (m_streams == 0) {
      m_files.clear();
      m_bytes = 0;
    }
  }
  m_changed.notify_all();
}

bool KeptFiles::stream(const std::string& key, const foundation::OutputSink& sink)
{
  std::unique_lock lock(m_mutex);
  // Wait for its read to begin, while it may.
  auto it = m_files.find(key);
  m_changed.wait(lock, [&] {
    it = m_files.find(key);
    return it != m_files.end() || m_closed || m_released || (m_planned && !m_announced.contains(key));
  });
  if (it == m_files.end() || m_released || it->second.taken) {
    return false;
  }
  it->second.taken = true;
  ++m_streams;
  bool whole = false;
  // The cursor: 100 KiB added at once fills block 0 (64 KiB) and 36 KiB of block 1, and is handed
  // on as those two pieces.
  for (std::size_t block = 0, offset = 0;;) {
    File& file = it->second;
    const auto more = [&] { return block < file.blocks.size() && offset < file.blocks[block].used; };
    m_changed.wait(lock, [&] { return more() || file.state != State::reading || m_released; });
    // Failure is checked before remaining bytes, as a partial file is of no use to the caller.
    if (m_released || file.state == State::failed) {
      break;
    }
    if (!more()) {
      whole = true; // read whole, and every byte handed on
      break;
    }
    // Bytes below `used` never change, and no block is let go while a stream runs but by it.
    Block& at = file.blocks[block];
    const std::string_view piece(at.bytes.get() + offset, at.used - offset);
    offset = at.used;
    // A block handed on whole is let go after it, here rather than once the file is done.
    std::unique_ptr<char[]> done;
    if (offset == at.capacity) {
      done = std::move(at.bytes);
      // Lowering the total here makes room for later pieces, so a file above the limit can still
      // pass if its stream keeps up.
      m_bytes -= at.used;
      ++block;
      offset = 0;
    }
    // From here add() may grow the vector and move its Block entries, so `at` must not be used;
    // `piece` points into the heap array, which stays put.
    lock.unlock();
    bool go_on = false;
    try {
      go_on = sink(piece);
      done.reset();
    } catch (...) {
      lock.lock();
      --m_streams;
      throw;
    }
    lock.lock();
    if (!go_on) {
      break;
    }
  }
  if (--m_streams == 0 && m_released) {
    m_files.clear();
    m_bytes = 0;
  }
  return whole;
}

} // namespace zelkor_precommit::agents::entire::detail
