#pragma once

// Shared helpers of the fuzz targets: a property check that stops the run where it fails, and
// splitting one input into several documents.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

// A violated property ends the run with the input saved; the message says which one.
#define FUZZ_CHECK(condition, what)                                                                          \
  do {                                                                                                       \
    if (!(condition)) {                                                                                      \
      std::fprintf(stderr, "property violated at %s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition);   \
      std::fflush(stderr);                                                                                   \
      __builtin_trap();                                                                                      \
    }                                                                                                        \
  } while (false)

namespace zelkor_fuzz {

// Documents of one input are separated by a line holding only "---"; seeds stay readable.
inline constexpr std::string_view DOCUMENT_SEPARATOR = "\n---\n";

inline std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
  return { reinterpret_cast<const char*>(data), size };
}

// `text` cut at every separator; at least one piece, at most `max_pieces` (the last one holds
// the rest).
inline std::vector<std::string_view> split_documents(std::string_view text, std::size_t max_pieces)
{
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < max_pieces) {
    const std::size_t at = text.find(DOCUMENT_SEPARATOR);
    if (at == std::string_view::npos) {
      break;
    }
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + DOCUMENT_SEPARATOR.size());
  }
  pieces.push_back(text);
  return pieces;
}

} // namespace zelkor_fuzz
