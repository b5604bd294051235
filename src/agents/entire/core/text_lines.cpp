#include "agents/entire/core/text_lines.hpp"

#include <cstring>

namespace zelkor_precommit::agents::entire {

void normalize_line_ends(std::string& text)
{
  char* const begin = text.data();
  const std::size_t size = text.size();
  auto* first_cr = static_cast<char*>(std::memchr(begin, '\r', size));
  if (first_cr == nullptr) {
    return;
  }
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

TextLines TextLines::from_text(std::string text)
{
  TextLines result;
  auto buffer = std::make_unique<std::string>(decode_utf8_lenient(std::move(text)));
  normalize_line_ends(*buffer);
  buffer->reserve(buffer->size() + padding);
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
