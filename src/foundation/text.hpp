#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelkor_precommit::foundation {

// Blank, tab, line feed, carriage return, vertical tab or form feed.
bool is_ascii_space(char c) noexcept;

// `text` without leading and trailing ASCII whitespace.
std::string_view strip(std::string_view text) noexcept;

// `text` without any run of `c` at its end.
std::string_view strip_trailing(std::string_view text, char c) noexcept;

// A C0 control character or DEL.
bool is_ascii_control(char c) noexcept;

// True when the two bytes at `pos` of UTF-8 `text` are a C1 control character (U+0080 to
// U+009F), which acts on terminals as C0 ones do (U+009B begins an escape sequence).
bool is_c1_control_at(std::string_view text, std::size_t pos) noexcept;

// The bidirectional formatting characters that reorder what follows them on screen: the
// embeddings and overrides U+202A to U+202E and the isolates U+2066 to U+2069.
inline constexpr char32_t BIDI_CONTROLS[][2] = { { 0x202A, 0x202E }, { 0x2066, 0x2069 } };

// The code point of the bidirectional formatting character (BIDI_CONTROLS) whose three UTF-8
// bytes begin at `pos` of `text`, else 0.
char32_t bidi_control_at(std::string_view text, std::size_t pos) noexcept;

// `text` with every occurrence of `what` (not empty) replaced by `with`, left to right.
std::string replace_all(std::string text, std::string_view what, std::string_view with);

// The number of single-byte insertions, deletions, substitutions and swaps of two neighbours
// that turn `a` into `b` (optimal string alignment distance).
std::size_t edit_distance(std::string_view a, std::string_view b);

} // namespace zelkor_precommit::foundation
