#include "agents/entire/scan/line_filter.hpp"

#include <cstdint>
#include <cstring>

namespace zelkor_precommit::agents::entire::detail {

namespace {

// Most of a transcript's bytes are in lines that hold no call (tool results, progress), so the
// test runs over 16 bytes at a time: a generic vector of the compiler, SSE2 or NEON as the
// target has it. It looks for an anchor of each mark, a pair or triple of bytes rare in
// ordinary text ("l_u" of "tool_use", "lC" of "toolCall", "l_c" of "custom_tool_call", "n_c" of
// "function_call", "\u"), and checks the whole mark only where one is found.
using Bytes = signed char __attribute__((vector_size(16)));
constexpr std::size_t k_width = sizeof(Bytes);

Bytes load(const char* p) noexcept
{
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool any(Bytes mask) noexcept
{
  std::uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The mark whose anchor begins at byte `i` of `line`.
bool mark_at(std::string_view line, std::size_t i) noexcept
{
  const auto holds = [&](std::string_view mark, std::size_t anchor) {
    return i >= anchor && line.substr(i - anchor).starts_with(mark);
  };
  switch (line[i]) {
    case '\\':
      return holds(TOOL_CALL_MARKS[4], 0);
    case 'l':
      return holds(TOOL_CALL_MARKS[0], 4) || holds(TOOL_CALL_MARKS[1], 4) || holds(TOOL_CALL_MARKS[3], 11);
    case 'n':
      return holds(TOOL_CALL_MARKS[2], 8);
    default:
      return false;
  }
}

} // namespace

bool may_hold_tool_call(std::string_view line) noexcept
{
  const char* const p = line.data();
  const std::size_t size = line.size();
  std::size_t i = 0;
  // Each window reads two bytes past its own 16 for the rest of an anchor.
  for (; i + k_width + 2 <= size; i += k_width) {
    const Bytes a = load(p + i);
    const Bytes b = load(p + i + 1);
    const Bytes c = load(p + i + 2);
    const Bytes underscore_then = (b == '_') & ((c == 'u') | (c == 'c'));
    const Bytes anchors = ((a == '\\') & (b == 'u')) | ((a == 'l') & ((b == 'C') | underscore_then)) |
                          ((a == 'n') & (b == '_') & (c == 'c'));
    if (any(anchors)) {
      for (std::size_t j = i; j < i + k_width; ++j) {
        if (mark_at(line, j)) {
          return true;
        }
      }
    }
  }
  for (; i < size; ++i) {
    if (mark_at(line, i)) {
      return true;
    }
  }
  return false;
}

} // namespace zelkor_precommit::agents::entire::detail
