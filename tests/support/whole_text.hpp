#pragma once

// Test support: the reader's lines worked out from the whole text at once, as an oracle for the
// streamed reader, which never holds the whole text.

#include "foundation/text.hpp"
#include "foundation/utf8.hpp"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace zelkor_test {

// Removes the first `lines` lines of `text`: everything up to and with its `lines`-th "\n"
// (blank lines count); all of it when it has fewer.
inline void drop_leading_lines(std::string& text, std::size_t lines)
{
  std::size_t cut = 0;
  for (std::size_t seen = 0; seen < lines; ++seen) {
    const std::size_t nl = text.find('\n', cut);
    if (nl == std::string::npos) {
      text.clear();
      return;
    }
    cut = nl + 1;
  }
  text.erase(0, cut);
}

// The lines of `text` after its first `skip` line feeds, read as output of git: decoded leniently
// as UTF-8, CR LF and a lone CR read as LF, the whitespace around the whole text removed, split
// at every LF; at least one (empty) line.
inline std::vector<std::string> whole_text_lines(std::string text, std::size_t skip = 0)
{
  drop_leading_lines(text, skip);
  text = zelkor_precommit::foundation::decode_utf8_lenient(std::move(text));
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalized += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      normalized += text[i];
    }
  }
  const std::string_view body = zelkor_precommit::foundation::strip(normalized);
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = body.find('\n', from)) != std::string_view::npos; from = nl + 1) {
    lines.emplace_back(body.substr(from, nl - from));
  }
  lines.emplace_back(body.substr(from));
  return lines;
}

} // namespace zelkor_test
