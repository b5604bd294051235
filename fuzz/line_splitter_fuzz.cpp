// Text fed to the line splitter in pieces of sizes drawn from the input, against the lines worked
// out from the whole text at once. The first three bytes choose the start offset (line feeds to skip),
// the padding and first buffer size, and the cuts; the rest is the text.
//
// Properties: with the whole text's strip and each line decoded leniently, the lines are the
// whole text's (whole_text_lines), and so are those TextLinesReader keeps; without it, the lines joined by LF
// are the text after the start offset with its line ends normalized, less one final LF; every line is
// followed by the padding asked for (read here, so that an overrun shows under AddressSanitizer).

#include "agents/entire/core/text_lines.hpp"
#include "foundation/line_splitter.hpp"
#include "foundation/utf8.hpp"
#include "fuzz_check.hpp"
#include "support/whole_text.hpp"

#include <string>
#include <vector>

namespace entire = zelkor_precommit::agents::entire;
namespace foundation = zelkor_precommit::foundation;

namespace {

std::vector<std::string> split(std::string_view text,
                               const foundation::LineSplitterOptions& options,
                               unsigned cuts,
                               bool decode)
{
  foundation::LineSplitter splitter(options);
  std::vector<std::string> lines;
  volatile char padding = 0;
  const auto take = [&] {
    while (const auto line = splitter.next_line()) {
      for (std::size_t i = 0; i < options.padding; ++i) {
        padding = static_cast<char>(padding ^ line->data()[line->size() + i]);
      }
      lines.push_back(decode ? foundation::decode_utf8_lenient(std::string(*line)) : std::string(*line));
    }
  };
  // Piece sizes from 0 to 2^(cuts % 8) bytes, from a small generator seeded by `cuts`.
  unsigned state = cuts * 2654435761u + 1;
  const unsigned largest = 1u << (cuts % 8);
  while (!text.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t size = std::min<std::size_t>((state >> 16) % (largest + 1), text.size());
    splitter.feed(text.substr(0, size));
    text.remove_prefix(size);
    take();
  }
  splitter.finish();
  take();
  return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 3) {
    return 0;
  }
  const std::string_view text = zelkor_fuzz::as_text(data + 3, size - 3);
  const foundation::LineSplitterOptions options{ .padding = (data[1] & 1) != 0 ? 64u : 0u,
                                                 .skip_line_feeds = data[0] % 8u,
                                                 .initial_capacity = (data[1] & 2) != 0 ? 1u : 64u * 1024 };

  std::string rest(text);
  zelkor_test::drop_leading_lines(rest, options.skip_line_feeds);
  std::string normalized = rest;
  entire::normalize_line_ends(normalized);

  const auto raw = split(text, options, data[2], false);
  std::string joined;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    joined += raw[i];
    if (i + 1 < raw.size() || (!normalized.empty() && normalized.back() == '\n')) {
      joined += '\n';
    }
  }
  FUZZ_CHECK(joined == normalized, "raw lines rebuild the normalized text");

  auto stripped = options;
  stripped.strip = true;
  const auto whole = zelkor_test::whole_text_lines(std::string(text), options.skip_line_feeds);
  FUZZ_CHECK(split(text, stripped, data[2], true) == whole, "stripped lines are the whole text's");
  entire::TextLinesReader reader(options.skip_line_feeds, options.initial_capacity);
  reader.feed(text);
  FUZZ_CHECK(reader.finish().to_strings() == whole, "kept lines are the whole text's");
  return 0;
}
