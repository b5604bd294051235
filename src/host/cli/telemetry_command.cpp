/*
 * Registers `telemetry` and `session-id` directly on the root, without a group; running either
 * throws a std::runtime_error naming the command, which the executable prints before it returns 1.
 */
#include "host/cli/commands.hpp"

#include <stdexcept>
#include <string>

namespace zelkor_precommit::cli {

void add_telemetry_command(CLI::App& root)
{
  CLI::App* cmd = root.add_subcommand("telemetry", "Show the coding agent's telemetry for a commit.");
  cmd->callback([] { throw std::runtime_error("zelkor telemetry is not available in this build yet"); });
}

void add_session_id_command(CLI::App& root)
{
  CLI::App* cmd = root.add_subcommand("session-id", "Print the coding agent's session id for a commit.");
  cmd->callback([] { throw std::runtime_error("zelkor session-id is not available in this build yet"); });
}

} // namespace zelkor_precommit::cli
