/*
 * Turns transcript bytes into lines that a JSON parser can read in place. Whole text has its
 * ill-formed UTF-8 replaced and its line ends folded to LF, is stripped at both ends and then cut
 * at each LF, while lines that come already cut are copied as they are. The lines are views into
 * heap strings owned by the same object, each reserved with spare room after its text, so a buffer
 * must not be changed or grown once views into it exist.
 */
#include "agents/entire/text_lines.hpp"

#include <cstring>
#include <simdjson.h>

namespace zelkor_precommit::agents::entire {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF)
{
  return c >= low && c <= high;
}

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the maximal
// ill-formed subpart that starts there (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad)
{
  // Past the end this gives 0, which lies in no continuation range, so a sequence cut short by the
  // end of the text fails like a malformed one.
  const auto b = [&](std::size_t k) -> unsigned char {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  const unsigned char c = b(0);
  std::size_t need = 0;
  // Only the second byte's range ever narrows: E0 and F0 raise its low bound to refuse overlong
  // forms, ED lowers its high bound to refuse surrogates, and F4 to stop at U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (c < 0x80) {
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2, low = 0xA0;
  } else if (c == 0xED) {
    need = 2, high = 0x9F;
  } else if (c >= 0xE1 && c <= 0xEF) {
    need = 2;
  } else if (c == 0xF0) {
    need = 3, low = 0x90;
  } else if (c == 0xF4) {
    need = 3, high = 0x8F;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const bool ok = k == 1 ? is_continuation(b(k), low, high) : is_continuation(b(k));
    if (!ok || i + k >= s.size()) {
      // The k bytes before the failing one become one replacement: E2 82 41 fails at k = 2, so E2
      // 82 is replaced and 41 is read afresh.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

} // namespace

std::string decode_utf8_lenient(std::string bytes)
{
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) {
    return bytes;
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  const std::string_view s(bytes);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(s, i, bad);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append(k_replacement);
      i += bad;
    }
  }
  return out;
}

void normalize_line_ends(std::string& text)
{
  char* const begin = text.data();
  const std::size_t size = text.size();
  auto* first_cr = static_cast<char*>(std::memchr(begin, '\r', size));
  if (first_cr == nullptr) {
    return;
  }
  // Rewrites in place: `write` never passes `read`, because CR LF shrinks to one byte. "a\r\nb\rc"
  // goes from 6 bytes to the 5 of "a\nb\nc".
  std::size_t write = static_cast<std::size_t>(first_cr - begin);
  for (std::size_t read = write; read < size; ++read) {
    const char c = begin[read];
    if (c == '\r') {
      begin[write++] = '\n';
      if (read + 1 < size && begin[read + 1] == '\n') {
        ++read;
      }
    } else {
      begin[write++] = c;
    }
  }
  text.resize(write);
}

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

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count) noexcept
{
  // Counts code points, not bytes, and never cuts inside one: with count 1, C3 A9 61 gives 2. A
  // count beyond the text gives its whole size.
  std::size_t i = 0;
  for (std::size_t seen = 0; seen < count && i < text.size(); ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  return i;
}

TextLines TextLines::from_text(std::string text)
{
  TextLines result;
  auto buffer = std::make_unique<std::string>(decode_utf8_lenient(std::move(text)));
  normalize_line_ends(*buffer);
  // This may move the text, so it has to come before the first view is taken.
  buffer->reserve(buffer->size() + padding);
  // Blank lines at either end go, those inside stay as empty lines. A text of nothing but spaces
  // still gives one empty line.
  const std::string_view body = strip(*buffer);
  const char* p = body.data();
  const char* const end = body.data() + body.size();
  while (true) {
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) {
      result.m_lines.emplace_back(p, static_cast<std::size_t>(end - p));
      break;
    }
    result.m_lines.emplace_back(p, static_cast<std::size_t>(nl - p));
    p = nl + 1;
  }
  result.m_buffers.push_back(std::move(buffer));
  return result;
}

TextLines TextLines::from_lines(const std::vector<std::string>& lines)
{
  TextLines result;
  result.m_lines.reserve(lines.size());
  for (const auto& line : lines) {
    auto buffer = std::make_unique<std::string>();
    buffer->reserve(line.size() + padding);
    buffer->assign(line);
    result.m_lines.emplace_back(*buffer);
    result.m_buffers.push_back(std::move(buffer));
  }
  return result;
}

void TextLines::append(TextLines&& other)
{
  if (m_lines.empty() && m_buffers.empty()) {
    *this = std::move(other);
    return;
  }
  // The views stay valid because only the pointers to the strings move, not the strings
  // themselves.
  m_lines.insert(m_lines.end(), other.m_lines.begin(), other.m_lines.end());
  for (auto& buffer : other.m_buffers) {
    m_buffers.push_back(std::move(buffer));
  }
  other.m_lines.clear();
  other.m_buffers.clear();
}

std::vector<std::string> TextLines::to_strings() const
{
  return { m_lines.begin(), m_lines.end() };
}

} // namespace zelkor_precommit::agents::entire
