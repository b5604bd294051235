// The tool's command tree as main installs it: exactly the commands the tool has.

#include "cli/commands.hpp"
#include "host/command_tree.hpp"
#include "support/command_paths.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

std::unique_ptr<CLI::App> tool_tree()
{
  zelkor_precommit::cli::install_command_tree();
  return zelkor_precommit::cli::main();
}

} // namespace

TEST(CommandTree, HoldsExactlyTheToolsCommands)
{
  // One path a line, so that commands added by different changes merge line by line.
  // clang-format off
  const std::set<std::string> expected = {
    "telemetry",
    "session-id",
    "state",
    "state diff",
    "auth",
    "auth login",
    "auth logout",
    "memory",
    "memory add",
    "memory list",
    "memory show",
    "memory search",
    "mcp",
    "setup",
    "status",
    "report",
    "completion",
    "help",
  };
  // clang-format on
  EXPECT_EQ(zelkor_test::command_paths(*tool_tree()), expected);
}
