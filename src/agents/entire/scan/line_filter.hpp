#pragma once

// Which transcript lines can hold a tool call, told from their bytes alone, so that the scan
// parses only those.

#include <array>
#include <string_view>

namespace zelkor_precommit::agents::entire::detail {

// A line adds a call in some format only when a "type" member is one of these strings (the
// quotes are the string's own), and a JSON string can spell them otherwise only with a \u
// escape. A line without any of these bytes adds nothing in any format.
inline constexpr std::array<std::string_view, 5> TOOL_CALL_MARKS = { R"("tool_use")",
                                                                     R"("toolCall")",
                                                                     R"("function_call")",
                                                                     R"("custom_tool_call")",
                                                                     R"(\u)" };

// True when `line` holds one of TOOL_CALL_MARKS. Reads no byte outside `line`.
bool may_hold_tool_call(std::string_view line) noexcept;

} // namespace zelkor_precommit::agents::entire::detail
