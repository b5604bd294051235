#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelkor_precommit::foundation {

// One code point read from UTF-8 and the number of bytes it took.
struct Utf8Char
{
  char32_t code_point;
  std::size_t length;
  bool valid;
  // For an invalid character, the length of the maximal ill-formed subpart that begins there
  // (at least 1), which a lenient decoder replaces as one; equal to `length` for a valid one.
  std::size_t ill_formed_length;
};

// Reads the character at byte `pos` of `text` (pos < size). A byte that does not begin a
// well-formed sequence (overlong forms, surrogates and values past U+10FFFF are not) is read
// alone, with `valid` false, so that decoding always moves on.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `bytes` as valid UTF-8: returned unchanged when it already is (the common case, no copy),
// else every ill-formed sequence replaced by U+FFFD, one replacement per maximal ill-formed
// subpart.
std::string decode_utf8_lenient(std::string bytes);

// The number of code points of UTF-8 `text`: every byte but a continuation byte begins one.
std::size_t utf8_length(std::string_view text) noexcept;

// Byte length of the first `count` code points of UTF-8 `text` (all of it when shorter).
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count) noexcept;

} // namespace zelkor_precommit::foundation
