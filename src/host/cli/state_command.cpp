/*
 * Registers the `state` group, which demands a subcommand, and its `diff` command, whose callback
 * throws std::runtime_error to end with status 1.
 */
#include "host/cli/commands.hpp"

#include <stdexcept>

namespace zelkor_precommit::cli {

void add_state_group(CLI::App& root)
{
  CLI::App* state = root.add_subcommand("state", "Work with project state snapshots.");
  state->require_subcommand(1);
  CLI::App* diff = state->add_subcommand("diff", "Show the delta between two state snapshots.");
  diff->callback([] { throw std::runtime_error("zelkor state diff is not available in this build yet"); });
}

} // namespace zelkor_precommit::cli
