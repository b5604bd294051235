#pragma once

// SHA-1 as git names objects with it: a checksum that tells whether bytes at hand are the ones
// an object id names, never a guard against a crafted collision.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelkor_precommit::foundation {

class Sha1
{
public:
  enum class Code
  {
    best,     // the processor's SHA instructions where it has them
    portable, // plain C++ everywhere
  };
  explicit Sha1(Code code = Code::best) noexcept;

  // Adds the next bytes of the message.
  void update(std::string_view bytes) noexcept;
  // The digest of everything added, as 40 lower-case hex digits. The hash is not fed after this.
  std::string hex_digest() noexcept;

private:
  std::array<std::uint32_t, 5> m_state;
  std::array<unsigned char, 64> m_pending{};
  std::size_t m_pending_size = 0;
  std::uint64_t m_length = 0; // bytes added
  void (*m_blocks)(std::array<std::uint32_t, 5>&, const unsigned char*, std::size_t) noexcept;
};

} // namespace zelkor_precommit::foundation
