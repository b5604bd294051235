/*
 * Decodes UTF-8 strictly, one character at a time, and validates a whole text by stepping that
 * decoder through it until a sequence fails or the text ends.
 */
#include "host/util/utf8.hpp"

namespace zelkor_precommit::util {

Utf8Char decode_utf8_at(std::string_view text, std::size_t pos)
{
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  const Utf8Char invalid{ lead, 1, false };
  if (lead < 0x80) {
    return { lead, 1, true };
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The second byte's bounds are what exclude overlong forms, surrogates and values past
  // U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return invalid;
  }
  // With pos inside the text the subtraction cannot wrap, and this check keeps the loop below from
  // reading past the end.
  if (length > text.size() - pos) {
    return invalid;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      return invalid;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3Fu);
  }
  return { value, length, true };
}

bool is_valid_utf8(std::string_view text)
{
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_at(text, pos);
    if (!c.valid) {
      return false;
    }
    pos += c.length;
  }
  return true;
}

} // namespace zelkor_precommit::util
