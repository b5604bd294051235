/*
 * Walks the installed command tree from the root, collects each command's path as space-separated
 * names, and compares the set with the expected one, so an added, removed or renamed command fails
 * the test.
 */
#include "cli/commands.hpp"
#include "host/command_tree.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

void collect(const CLI::App& node, const std::string& prefix, std::set<std::string>& out)
{
  // The filter accepts every declared subcommand, hidden ones included; without one, CLI11 would
  // return just those parsed from a command line.
  for (const CLI::App* sub : node.get_subcommands([](const CLI::App*) { return true; })) {
    const std::string path = prefix.empty() ? sub->get_name() : prefix + " " + sub->get_name();
    out.insert(path);
    collect(*sub, path, out);
  }
}

} // namespace

TEST(CommandTree, HoldsExactlyTheToolsCommands)
{
  zelkor_precommit::cli::install_command_tree();
  auto root = zelkor_precommit::cli::main();
  std::set<std::string> paths;
  collect(*root, "", paths);
  const std::set<std::string> expected = { "telemetry", "session-id", "state",  "state diff",
                                           "auth",      "auth login", "memory", "memory add",
                                           "mcp",       "completion" };
  EXPECT_EQ(paths, expected);
}
