#include "cli/commands.hpp"
#include "cli/memory_tool.hpp"
#include "host/mcp/server.hpp"
#include "host/terminal.hpp"
#include "host/version.hpp"

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

namespace zelkor_precommit::cli {

namespace {

void run_mcp_server()
{
  // Standard output belongs to the protocol from here on; a client that hangs up makes a
  // write fail, which ends the server, instead of killing it with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios_base::sync_with_stdio(false);
  std::vector<mcp::Tool> tools{ mcp::add_memory_tool() };
  for (mcp::Tool& tool : mcp::read_memory_tools()) {
    tools.push_back(std::move(tool));
  }
  const mcp::Server server(
    "zelkor", std::string(zelkor_precommit::version), std::move(tools), mcp::memory_instructions());
  const int status = server.serve(std::cin, std::cout);
  if (status != 0) {
    terminal::exit_command(status);
  }
}

} // namespace

void add_mcp_command(CLI::App& root)
{
  CLI::App* mcp = root.add_subcommand("mcp", "Run the local MCP server on standard input and output.");
  mcp->callback([] { run_mcp_server(); });
}

} // namespace zelkor_precommit::cli
