/*
 * Registers the `memory` group and the `mcp` command on the root; their callbacks throw
 * std::runtime_error, which the executable prints before it returns 1.
 */
#include "host/cli/commands.hpp"

#include <stdexcept>

namespace zelkor_precommit::cli {

void add_memory_group(CLI::App& root)
{
  CLI::App* memory = root.add_subcommand("memory", "Work with the project's memories.");
  // A bare `zelkor memory` is a usage error, not a silent success.
  memory->require_subcommand(1);
  CLI::App* add = memory->add_subcommand("add", "Write one memory to the project.");
  add->callback([] { throw std::runtime_error("zelkor memory add is not available in this build yet"); });
}

void add_mcp_command(CLI::App& root)
{
  CLI::App* mcp = root.add_subcommand("mcp", "Run the local MCP server on standard input and output.");
  mcp->callback([] { throw std::runtime_error("zelkor mcp is not available in this build yet"); });
}

} // namespace zelkor_precommit::cli
