#pragma once

// A fast 64-bit hash of bytes that arrive in pieces (the XXH64 algorithm, seed 0): for telling
// whether two long texts are the same without keeping either, where no one chooses the texts to
// collide. Not for anything an attacker controls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelkor_precommit::foundation {

class Hash64
{
public:
  Hash64() noexcept;

  // Adds the next bytes.
  void update(std::string_view bytes) noexcept;
  // The hash of everything added so far; the hash may be fed further after this.
  std::uint64_t digest() const noexcept;

private:
  std::array<std::uint64_t, 4> m_lanes;
  std::array<unsigned char, 32> m_pending{};
  std::size_t m_pending_size = 0;
  std::uint64_t m_length = 0;
};

} // namespace zelkor_precommit::foundation
