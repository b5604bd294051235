#include "util/text.hpp"

namespace zelkor_precommit::util {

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
  // Where char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test without
  // this cast.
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

std::string replace_all(std::string text, std::string_view what, std::string_view with)
{
  // An empty `what` matches at every position, so the loop below would never end.
  if (what.empty()) {
    return text;
  }
  // The search resumes after the inserted text, so replacing "a" with "aa" ends.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

} // namespace zelkor_precommit::util
