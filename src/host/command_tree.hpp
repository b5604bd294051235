#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>

namespace zelkor_precommit::cli {

using CommandTreeBuilder = std::function<std::unique_ptr<CLI::App>()>;

// Installs the function that builds the tool's whole command tree. The executable installs it
// before anything runs; libraries never build the tree themselves, so the host tree can link
// the components without the components linking the tree.
void set_command_tree_builder(CommandTreeBuilder builder);

// A freshly built root command of the tool, with every group and command and their options.
// Building runs no command. Throws std::runtime_error when no builder was installed.
std::unique_ptr<CLI::App> main();

} // namespace zelkor_precommit::cli
