/*
 * Decodes and measures UTF-8. decode_utf8_at is the strict decoder on which validation and the
 * lenient repair's slow path are built, both moving through the text by the lengths it reports.
 * The two counting functions look just at continuation bits and do not validate.
 */
#include "foundation/utf8.hpp"

#include <simdjson.h>

namespace zelkor_precommit::foundation {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c)
{
  return (c & 0xC0) == 0x80;
}

} // namespace

Utf8Char decode_utf8_at(std::string_view text, std::size_t pos)
{
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    return { lead, 1, true, 1 };
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The second byte's bounds are what exclude overlong forms, surrogates and values past
  // U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 could begin only overlong forms, so they fall through to the invalid case.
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
    return { lead, 1, false, 1 };
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) {
      return { lead, 1, false, i };
    }
    const unsigned char next = byte(pos + i);
    // The i bytes accepted so far form the ill-formed part; the offending byte is left to be read
    // afresh. E2 82 41 thus gives one replacement, then "A".
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      return { lead, 1, false, i };
    }
    // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3Fu);
  }
  return { value, length, true, length };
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

std::string decode_utf8_lenient(std::string bytes)
{
  // Transcripts run to hundreds of megabytes and are almost always valid: check them fast.
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) {
    return bytes;
  }
  std::string out;
  // A replacement takes three bytes and may stand for a single one, so the output can outgrow this
  // reserve; append then reallocates.
  out.reserve(bytes.size() + bytes.size() / 8);
  const std::string_view s(bytes);
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8_at(s, i);
    if (c.valid) {
      out.append(s.substr(i, c.length));
    } else {
      out.append(k_replacement);
    }
    i += c.ill_formed_length;
  }
  return out;
}

std::size_t utf8_length(std::string_view text) noexcept
{
  std::size_t count = 0;
  for (const char c : text) {
    count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  }
  return count;
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count) noexcept
{
  std::size_t i = 0;
  for (std::size_t seen = 0; seen < count && i < text.size(); ++seen) {
    // Takes the first byte whatever it is, then its continuation bytes, so a cut never splits a
    // character: 2 code points of "aéb" are 3 bytes.
    ++i;
    while (i < text.size() && is_continuation(static_cast<unsigned char>(text[i]))) {
      ++i;
    }
  }
  return i;
}

} // namespace zelkor_precommit::foundation
