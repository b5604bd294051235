/*
 * Assembles the whole `zelkor` command tree and registers the function that does so. The root's
 * formatter and fallthrough are set before the first add call, because CLI11 copies them into a
 * subcommand when it is created; a later change would not reach it. add_help_texts runs last,
 * after the calls that add the commands.
 */
#include "cli/commands.hpp"
#include "cli/help_formatter.hpp"
#include "cli/help_texts.hpp"
#include "commands/device_login/auth_group.hpp"
#include "host/command_tree.hpp"
#include "host/log.hpp"
#include "host/version.hpp"

#include <string>

namespace zelkor_precommit::cli {

std::unique_ptr<CLI::App> build_command_tree()
{
  auto root = std::make_unique<CLI::App>(
    "zelkor: agent telemetry, project memories and login for the zelkor service.", "zelkor");
  // Inherited by every command added below.
  root->formatter(std::make_shared<HelpFormatter>());
  root->set_version_flag(
    "--version", "zelkor " + std::string(zelkor_precommit::version), "Print the version.");
  root->add_flag_callback(
    "--verbose", [] { log::set_verbose(true); }, "Show warning and debug log lines on the error stream.");
  // Exactly one: `zelkor` alone, with no command, is a parse error.
  root->require_subcommand(1);
  // Inherited by every command added below, so that root options such as --verbose may follow
  // any of them.
  root->fallthrough();

  add_telemetry_command(*root);
  add_session_id_command(*root);
  add_report_command(*root);
  add_state_group(*root);
  commands::device_login::add_auth_group(*root);
  add_memory_group(*root);
  add_mcp_command(*root);
  add_setup_command(*root);
  add_status_command(*root);
  add_completion_command(*root);
  add_help_command(*root);
  add_help_texts(*root);
  return root;
}

void install_command_tree()
{
  set_command_tree_builder(&build_command_tree);
}

} // namespace zelkor_precommit::cli
