#pragma once

#include "host/mcp/server.hpp"

#include <string>
#include <vector>

namespace zelkor_precommit::mcp {

// Provenance of every write through the MCP server; the agent's arguments cannot change it.
inline constexpr std::string_view MCP_SOURCE_TOOL = "zelkor-mcp";

// The tool add_memory: writes one memory of the settings' project through the memory writer and
// returns its write result. Bad arguments, a duplicate key, a missing login or project and
// service failures are thrown with their message (the server turns them into isError results).
Tool add_memory_tool();

// The read-only tools over the settings' project: list_memories (summaries by page, filtered by
// category and tag, with a cursor for the next page), search_memories (ranked summaries with the
// match in context) and get_memory (one memory whole). A missing login or project, a service
// failure, an unknown key and a malformed cursor are thrown with one sentence.
std::vector<Tool> read_memory_tools();

// The initialize answer's instructions: the four tools and when to use each.
std::string memory_instructions();

} // namespace zelkor_precommit::mcp
