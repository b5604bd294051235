#pragma once

#include "host/mcp/server.hpp"

namespace zelkor_precommit::mcp {

// Provenance of every write through the MCP server; the agent's arguments cannot change it.
inline constexpr std::string_view MCP_SOURCE_TOOL = "zelkor-mcp";

// The tool add_memory: writes one memory of the settings' project through the memory writer and
// returns its write result. Bad arguments, a duplicate key, a missing login or project and
// service failures are thrown with their message (the server turns them into isError results).
Tool add_memory_tool();

} // namespace zelkor_precommit::mcp
