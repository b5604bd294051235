#include "cli/commands.hpp"
#include "cli/usage_error.hpp"
#include "host/terminal.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zelkor_precommit::cli {

void add_help_command(CLI::App& root)
{
  auto words = std::make_shared<std::vector<std::string>>();
  CLI::App* help = root.add_subcommand("help", "Show the help of zelkor or of one of its commands.");
  help->add_option("COMMAND", *words, "The command's words, as in `zelkor help auth login`.");
  help->callback([help, words] {
    const CLI::App& command = find_command(*help->get_parent(), *words);
    // The command's own screen, as its --help shows it; CLI::App::help() would show this
    // command's instead, since it is the one parsed.
    std::string text =
      command.get_formatter()->make_help(&command, command_path(command), CLI::AppFormatMode::Normal);
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    terminal::print_line(terminal::Stream::out, text);
  });
}

} // namespace zelkor_precommit::cli
