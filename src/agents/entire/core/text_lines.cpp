/*
 * Collects text that arrives in pieces into one buffer and then exposes its lines as views. Each
 * feed passes through the splitter, and finished lines are at once decoded and appended to the
 * buffer, with their end offsets noted. Finishing drains the splitter, fixes the buffer in place
 * and only then builds the views, so it must come last. Reading a whole text is the same path with
 * a single feed.
 */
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
  // Writing never overtakes reading, because each step writes one byte and consumes one or two.
  // "a\r\nb\rc" starts at index 1 and becomes "a\nb\nc", shrinking from 6 bytes to 5.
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

TextLines TextLines::from_text(std::string_view text)
{
  TextLinesReader reader(0, text.size());
  reader.feed(text);
  return reader.finish();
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
  // The views can be copied as they are: only the pointers to the buffers move, not the strings
  // they point into.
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

foundation::LineSplitterOptions git_line_options(std::size_t skip_line_feeds,
                                                 std::size_t buffer_bytes) noexcept
{
  return { .padding = TextLines::padding,
           .skip_line_feeds = skip_line_feeds,
           .strip = true,
           .initial_capacity = buffer_bytes };
}

TextLinesReader::TextLinesReader(std::size_t skip_line_feeds, std::size_t buffer_bytes)
  : m_splitter(git_line_options(skip_line_feeds, buffer_bytes))
{
}

void TextLinesReader::feed(std::string_view piece)
{
  m_splitter.feed(piece);
  take_lines();
}

TextLines TextLinesReader::finish()
{
  // The last line may have no line feed after it, so the splitter must learn that the text has
  // ended before the final drain.
  m_splitter.finish();
  take_lines();
  m_text.reserve(m_text.size() + TextLines::padding);
  TextLines result;
  auto buffer = std::make_unique<std::string>(std::move(m_text));
  result.m_lines.reserve(m_ends.size());
  std::size_t begin = 0;
  // Each end is the offset of the line's LF, so the next line begins one past it: "ab\nc\n" with
  // ends 2 and 4 gives "ab" from 0 and "c" from 3.
  for (const std::size_t end : m_ends) {
    result.m_lines.emplace_back(buffer->data() + begin, end - begin);
    begin = end + 1;
  }
  result.m_buffers.push_back(std::move(buffer));
  return result;
}

void TextLinesReader::take_lines()
{
  while (const auto line = m_splitter.next_line()) {
    // Line ends and whitespace are ASCII, so decoding line by line decodes the whole text.
    if (foundation::is_valid_utf8(*line)) {
      m_text.append(*line);
    } else {
      m_text.append(decode_utf8_lenient(std::string(*line)));
    }
    // Noted after decoding, since lenient decoding can change a line's length, and before the LF,
    // which is not part of the line.
    m_ends.push_back(m_text.size());
    m_text.push_back('\n');
  }
}

} // namespace zelkor_precommit::agents::entire
