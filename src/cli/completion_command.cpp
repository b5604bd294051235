/*
 * Adds the `completion` command, which prints the script for the shell named on the command line.
 * The name is checked while parsing, so the callback can rely on a known one.
 */
#include "cli/commands.hpp"
#include "cli/completion.hpp"
#include "foundation/file.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace zelkor_precommit::cli {

namespace {

// CLI11 takes an empty string as valid and any other as the error message.
std::string check_shell(const std::string& name)
{
  return shell_named(name) ? std::string() : "unknown shell '" + name + "'; choose bash, zsh or fish";
}

} // namespace

void add_completion_command(CLI::App& root)
{
  CLI::App* completion =
    root.add_subcommand("completion", "Print the shell completion script for bash, zsh or fish.");
  // Shared with the callback, since the parser writes to it after this function has returned.
  auto shell = std::make_shared<std::string>();
  completion->add_option("SHELL", *shell, "The shell: bash, zsh or fish.")
    ->required()
    ->check(CLI::Validator(check_shell, "bash|zsh|fish"));
  completion->callback([&root, shell] {
    try {
      foundation::write_all(STDOUT_FILENO, completion_script(root, *shell_named(*shell)));
    } catch (const std::system_error& e) {
      throw std::runtime_error(std::string("cannot write the completion script to standard output: ") +
                               std::strerror(e.code().value()));
    }
  });
}

} // namespace zelkor_precommit::cli
