#pragma once

// Test support: a LineSplitter fed a text in pieces, as a stream arrives.

#include "foundation/line_splitter.hpp"
#include "foundation/utf8.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zelkor_test {

// Feeds `pieces` in order, taking the lines after each, and reads every line's padding (an
// overrun shows under AddressSanitizer).
inline std::vector<std::string> split_pieces(const std::vector<std::string_view>& pieces,
                                             const zelkor_precommit::foundation::LineSplitterOptions& options,
                                             bool decode = false)
{
  zelkor_precommit::foundation::LineSplitter splitter(options);
  std::vector<std::string> lines;
  volatile char sink = 0;
  const auto take = [&] {
    while (const auto line = splitter.next_line()) {
      for (std::size_t i = 0; i < options.padding; ++i) {
        sink = static_cast<char>(sink ^ line->data()[line->size() + i]);
      }
      lines.push_back(decode ? zelkor_precommit::foundation::decode_utf8_lenient(std::string(*line))
                             : std::string(*line));
    }
  };
  for (const auto& piece : pieces) {
    splitter.feed(piece);
    take();
  }
  splitter.finish();
  take();
  return lines;
}

} // namespace zelkor_test
