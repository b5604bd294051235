#pragma once

#include "host/json.hpp"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::mcp {

// The protocol versions the server speaks, newest first.
inline constexpr std::string_view SUPPORTED_PROTOCOL_VERSIONS[] = { "2025-11-25",
                                                                    "2025-06-18",
                                                                    "2025-03-26",
                                                                    "2024-11-05" };

// A line longer than this is answered with an invalid-request error and skipped.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{ 8 } << 20;

// One tool: its definition as tools/list shows it, and the call that returns its structured
// result. Whatever the call throws becomes a tool result with isError set and the message.
struct Tool
{
  Json definition;
  std::function<Json(const Json& arguments)> call;
};

// A stdio MCP server: newline-delimited JSON-RPC 2.0 messages in, one response per request out.
class Server
{
public:
  // `instructions`, when not empty, are given to the client in the initialize answer: how the
  // tools are meant to be used.
  Server(std::string name, std::string version, std::vector<Tool> tools, std::string instructions = {});

  // The response to one message (a line without its line break), or absent when none is due:
  // notifications, responses and blank lines. Never throws.
  std::optional<Json> handle_message(std::string_view line) const;

  // Serves `in` until its end, writing each response as one line to `out` and flushing it.
  // Returns the exit status: 0 at the end of input or once `out` can no longer be written.
  int serve(std::istream& in, std::ostream& out) const;

private:
  Json dispatch(const std::string& method, const Json* params) const;
  Json call_tool(const Json& params) const;

  std::string m_name;
  std::string m_version;
  std::vector<Tool> m_tools;
  std::string m_instructions;
};

} // namespace zelkor_precommit::mcp
