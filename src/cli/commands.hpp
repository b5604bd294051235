#pragma once

#include <CLI/CLI.hpp>
#include <memory>

namespace zelkor_precommit::cli {

// The tool's whole command tree; building it runs nothing.
std::unique_ptr<CLI::App> build_command_tree();

// Makes build_command_tree the tree that zelkor_precommit::cli::main() returns.
void install_command_tree();

void add_telemetry_command(CLI::App& root);
void add_session_id_command(CLI::App& root);
void add_report_command(CLI::App& root);
void add_state_group(CLI::App& root);
void add_memory_group(CLI::App& root);
// memory list, show and search, under the memory group.
void add_memory_read_commands(CLI::App& memory);
void add_mcp_command(CLI::App& root);
void add_completion_command(CLI::App& root);
void add_help_command(CLI::App& root);
void add_setup_command(CLI::App& root);
void add_status_command(CLI::App& root);

} // namespace zelkor_precommit::cli
