/*
 * Escapes text one byte at a time, so a multi-byte character becomes several %XX groups.
 */
#include "foundation/percent_encode.hpp"

namespace zelkor_precommit::foundation {

std::string percent_encode(std::string_view text, std::string_view keep)
{
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a negative char would index `hex` out of bounds: 0xE9 gives 14 and 9,
    // "%E9".
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum =
      (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
    // Bytes from 0x80 up are escaped even if `keep` holds them.
    if (alnum || (byte < 0x80 && keep.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

} // namespace zelkor_precommit::foundation
