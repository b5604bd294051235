/*
 * Computes SHA-1 over a byte stream, 64 bytes at a time. The constructor picks one of two block
 * functions that share a signature and advance the five state words in place, so the buffering
 * code is the same for both. update hashes whole blocks straight from the caller's memory and
 * keeps a remainder of under 64 bytes for the next call. hex_digest pushes the padding through
 * update too, which changes the state, so it is called once, last.
 */
#include "foundation/sha1.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zelkor_precommit::foundation {

namespace {

// n must lie between 1 and 31: 0 would shift right by the full 32 bits, which is undefined.
constexpr std::uint32_t rotl(std::uint32_t x, int n) noexcept
{
  return (x << n) | (x >> (32 - n));
}

void portable_blocks(std::array<std::uint32_t, 5>& state,
                     const unsigned char* data,
                     std::size_t count) noexcept
{
  for (; count > 0; --count, data += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      // Words are big-endian; without the cast a byte would promote to int and reach its sign bit
      // when shifted by 24.
      w[i] = static_cast<std::uint32_t>(data[4 * i]) << 24 |
             static_cast<std::uint32_t>(data[4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(data[4 * i + 2]) << 8 | static_cast<std::uint32_t>(data[4 * i + 3]);
    }
    for (int i = 16; i < 80; ++i) {
      w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f = 0;
      std::uint32_t k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#if defined(__x86_64__)
// The processor's SHA instructions: several times the portable speed on a transcript's size.
[[gnu::target("sha,sse4.1")]] void sha_ni_blocks(std::array<std::uint32_t, 5>& state,
                                                 const unsigned char* data,
                                                 std::size_t count) noexcept
{
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  // The instructions want A in the highest lane, so 0x1b reverses the four words here and again
  // when storing.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0x1b);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, data += 64) {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i msg[4];
    for (int i = 0; i < 4; ++i) {
      msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), mask);
    }
    // E four rounds later is today's A rotated by 30, so abcd is kept for sha1nexte; only the
    // first group adds a real E directly.
    __m128i e1 = abcd;
    e0 = _mm_add_epi32(e0, msg[0]);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    // Each group of four rounds takes the next scheduled words, alternating the two E registers.
    // Unrolled, the message words stay in registers: about twice the speed.
#pragma GCC unroll 20
    for (int g = 1; g < 20; ++g) {
      __m128i& current = g % 2 == 0 ? e0 : e1;
      __m128i& other = g % 2 == 0 ? e1 : e0;
      current = _mm_sha1nexte_epu32(current, msg[g % 4]);
      other = abcd;
      // The words of group n replace those of group n - 4 in three steps: msg1 at g = n - 3, the
      // xor at n - 2 and msg2 at n - 1. Words 16 to 19 start in slot 0 at g = 1 and are ready for
      // g = 4.
      if (g >= 3 && g <= 18) {
        msg[(g + 1) % 4] = _mm_sha1msg2_epu32(msg[(g + 1) % 4], msg[g % 4]);
      }
      // The last argument must be a compile-time constant, hence one case for each 20 rounds (five
      // groups of four).
      switch (g / 5) {
        case 0:
          abcd = _mm_sha1rnds4_epu32(abcd, current, 0);
          break;
        case 1:
          abcd = _mm_sha1rnds4_epu32(abcd, current, 1);
          break;
        case 2:
          abcd = _mm_sha1rnds4_epu32(abcd, current, 2);
          break;
        default:
          abcd = _mm_sha1rnds4_epu32(abcd, current, 3);
          break;
      }
      if (g <= 16) {
        msg[(g + 3) % 4] = _mm_sha1msg1_epu32(msg[(g + 3) % 4], msg[g % 4]);
      }
      if (g >= 2 && g <= 17) {
        msg[(g + 2) % 4] = _mm_xor_si128(msg[(g + 2) % 4], msg[g % 4]);
      }
    }
    // e0 holds A from before the last group, which becomes the final E, added to the block's
    // starting E.
    e0 = _mm_sha1nexte_epu32(e0, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

// The byte shuffle needs SSSE3 and the final extract SSE4.1, so the SHA bit alone does not
// suffice.
bool has_sha_instructions() noexcept
{
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  const bool sse41 = (ecx & (1U << 19)) != 0;
  const bool ssse3 = (ecx & (1U << 9)) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  return sse41 && ssse3 && (ebx & (1U << 29)) != 0;
}
#endif

using Blocks = void (*)(std::array<std::uint32_t, 5>&, const unsigned char*, std::size_t) noexcept;

Blocks best_blocks() noexcept
{
#if defined(__x86_64__)
  static const Blocks best = has_sha_instructions() ? sha_ni_blocks : portable_blocks;
  return best;
#else
  return portable_blocks;
#endif
}

} // namespace

Sha1::Sha1(Code code) noexcept
  : m_state{ 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0 }
  , m_blocks(code == Code::portable ? portable_blocks : best_blocks())
{
}

void Sha1::update(std::string_view bytes) noexcept
{
  m_length += bytes.size();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  // With 10 bytes pending, an update of 200 takes 54 to fill the block, hashes 128 more in place
  // and leaves 18 pending.
  if (m_pending_size > 0) {
    const std::size_t take = std::min(size, m_pending.size() - m_pending_size);
    std::memcpy(m_pending.data() + m_pending_size, data, take);
    m_pending_size += take;
    data += take;
    size -= take;
    if (m_pending_size < m_pending.size()) {
      return;
    }
    m_blocks(m_state, m_pending.data(), 1);
    m_pending_size = 0;
  }
  if (size >= 64) {
    m_blocks(m_state, data, size / 64);
    data += size / 64 * 64;
    size %= 64;
  }
  if (size > 0) {
    std::memcpy(m_pending.data(), data, size);
    m_pending_size = size;
  }
}

std::string Sha1::hex_digest() noexcept
{
  // Taken before the padding passes through update, which adds to m_length.
  const std::uint64_t bits = m_length * 8;
  unsigned char tail[72] = { 0x80 };
  // The length must end on a block boundary. With 3 bytes pending, pad is 53 (3 + 53 + 8 = 64);
  // with 56 the length no longer fits, so pad is 64 and all 72 bytes of tail are used.
  const std::size_t pad = (m_pending_size < 56 ? 56 : 120) - m_pending_size;
  for (int i = 0; i < 8; ++i) {
    tail[pad + static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  }
  update(std::string_view(reinterpret_cast<const char*>(tail), pad + 8));
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(40);
  for (const std::uint32_t word : m_state) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      hex.push_back(digits[(word >> shift) & 0xf]);
    }
  }
  return hex;
}

} // namespace zelkor_precommit::foundation
