/*
 * Hashes a byte stream in 32-byte stripes, each feeding four 8-byte words into four running lanes.
 * update() keeps an unfinished stripe in m_pending between calls, so the result does not depend on
 * how the bytes were cut into pieces. digest() folds the lanes, the total length and the pending
 * tail into one value without changing the state. All sums and products wrap modulo 2^64.
 */
#include "foundation/hash64.hpp"

#include <bit>
#include <cstring>

namespace zelkor_precommit::foundation {

namespace {

constexpr std::uint64_t k_prime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t k_prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t k_prime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t k_prime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t k_prime5 = 0x27D4EB2F165667C5ULL;

// memcpy allows unaligned input, and the swap gives big-endian machines the same little-endian
// value.
std::uint64_t read64(const unsigned char* p) noexcept
{
  std::uint64_t value = 0;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    value = __builtin_bswap64(value);
  }
  return value;
}

std::uint32_t read32(const unsigned char* p) noexcept
{
  std::uint32_t value = 0;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    value = __builtin_bswap32(value);
  }
  return value;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) noexcept
{
  return std::rotl(lane + input * k_prime2, 31) * k_prime1;
}

std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) noexcept
{
  return (hash ^ round(0, lane)) * k_prime1 + k_prime4;
}

void stripes(std::array<std::uint64_t, 4>& lanes, const unsigned char* p, std::size_t count) noexcept
{
  auto [a, b, c, d] = lanes;
  for (std::size_t i = 0; i < count; ++i, p += 32) {
    a = round(a, read64(p));
    b = round(b, read64(p + 8));
    c = round(c, read64(p + 16));
    d = round(d, read64(p + 24));
  }
  lanes = { a, b, c, d };
}

} // namespace

// Start values for seed 0: the third lane is the seed itself, and the last one wraps below zero.
Hash64::Hash64() noexcept
  : m_lanes{ k_prime1 + k_prime2, k_prime2, 0, 0 - k_prime1 }
{
}

void Hash64::update(std::string_view bytes) noexcept
{
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  m_length += size;
  // Completes the held stripe first. With 20 bytes held and 50 arriving, 12 fill it, 32 go
  // straight from the input and 6 are held for next time.
  if (m_pending_size > 0) {
    const std::size_t take = std::min(size, m_pending.size() - m_pending_size);
    std::memcpy(m_pending.data() + m_pending_size, p, take);
    m_pending_size += take;
    p += take;
    size -= take;
    if (m_pending_size < m_pending.size()) {
      return;
    }
    stripes(m_lanes, m_pending.data(), 1);
    m_pending_size = 0;
  }
  stripes(m_lanes, p, size / 32);
  p += size / 32 * 32;
  size %= 32;
  std::memcpy(m_pending.data(), p, size);
  m_pending_size = size;
}

std::uint64_t Hash64::digest() const noexcept
{
  const auto [a, b, c, d] = m_lanes;
  std::uint64_t hash = 0;
  if (m_length >= 32) {
    hash = std::rotl(a, 1) + std::rotl(b, 7) + std::rotl(c, 12) + std::rotl(d, 18);
    hash = merge(merge(merge(merge(hash, a), b), c), d);
  } else {
    // Under 32 bytes no stripe has run, so c still has its start value, the seed.
    hash = c + k_prime5;
  }
  hash += m_length;
  const unsigned char* p = m_pending.data();
  std::size_t left = m_pending_size;
  // The tail goes in shrinking steps: 15 bytes are one word of 8, one of 4 and three single bytes.
  for (; left >= 8; left -= 8, p += 8) {
    hash = std::rotl(hash ^ round(0, read64(p)), 27) * k_prime1 + k_prime4;
  }
  if (left >= 4) {
    hash = std::rotl(hash ^ (static_cast<std::uint64_t>(read32(p)) * k_prime1), 23) * k_prime2 + k_prime3;
    left -= 4;
    p += 4;
  }
  for (; left > 0; --left, ++p) {
    hash = std::rotl(hash ^ (*p * k_prime5), 11) * k_prime1;
  }
  // The shifts carry high bits down and the products carry low bits up, so late input bytes affect
  // the whole result.
  hash ^= hash >> 33;
  hash *= k_prime2;
  hash ^= hash >> 29;
  hash *= k_prime3;
  hash ^= hash >> 32;
  return hash;
}

} // namespace zelkor_precommit::foundation
