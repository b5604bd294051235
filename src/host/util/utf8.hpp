#pragma once

#include <cstddef>
#include <string_view>

namespace zelkor_precommit::util {

// One code point read from UTF-8 and the number of bytes it took.
struct Utf8Char
{
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// Reads the character at byte `pos` of `text` (pos < size). A byte that does not begin a
// well-formed sequence (overlong forms, surrogates and values past U+10FFFF are not) is read
// alone, with `valid` false, so that decoding always moves on.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

} // namespace zelkor_precommit::util
