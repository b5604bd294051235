/*
 * Byte-level text helpers that do not depend on the locale. The strip functions narrow a view of
 * the caller's bytes and copy nothing, so their results live only as long as that text. The
 * control-character tests look at one position and report no match when the sequence would run
 * past the end.
 */
#include "foundation/text.hpp"

#include <algorithm>
#include <vector>

namespace zelkor_precommit::foundation {

bool is_ascii_space(char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view strip(std::string_view text) noexcept
{
  while (!text.empty() && is_ascii_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_ascii_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string_view strip_trailing(std::string_view text, char c) noexcept
{
  while (!text.empty() && text.back() == c) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_ascii_control(char c) noexcept
{
  // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20
  // without this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool is_c1_control_at(std::string_view text, std::size_t pos) noexcept
{
  if (pos + 1 >= text.size() || static_cast<unsigned char>(text[pos]) != 0xC2) {
    return false;
  }
  const auto next = static_cast<unsigned char>(text[pos + 1]);
  return next >= 0x80 && next <= 0x9F;
}

char32_t bidi_control_at(std::string_view text, std::size_t pos) noexcept
{
  if (pos + 2 >= text.size() || static_cast<unsigned char>(text[pos]) != 0xE2) {
    return 0;
  }
  const auto second = static_cast<unsigned char>(text[pos + 1]);
  const auto third = static_cast<unsigned char>(text[pos + 2]);
  if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) {
    return 0;
  }
  // The lead byte 0xE2 contributes 0x2000. For E2 81 A6, 0x01 shifted by 6 gives 0x40 and the
  // third byte 0x26, making U+2066.
  const char32_t code = 0x2000 | static_cast<char32_t>((second & 0x3F) << 6) | (third & 0x3F);
  for (const auto& range : BIDI_CONTROLS) {
    if (code >= range[0] && code <= range[1]) {
      return code;
    }
  }
  return 0;
}

std::string replace_all(std::string text, std::string_view what, std::string_view with)
{
  // An empty pattern matches at every position, so the loop would never end.
  if (what.empty()) {
    return text;
  }
  // The search resumes after the inserted text, so replacing "a" with "aa" ends.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

std::size_t edit_distance(std::string_view a, std::string_view b)
{
  // Three rows of the table: the one before the previous is needed for swaps.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    previous[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({ previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost });
      // For "ab" and "ba" this takes before[0] + 1 = 1, where the three other edits need 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    // The two swaps move each row back by one and leave the oldest buffer in row to be
    // overwritten. The newest row is thus in previous, which also gives b.size() when a is empty.
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

} // namespace zelkor_precommit::foundation
