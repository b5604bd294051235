#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::cli {

// A command line that names no real command or option, has an argument too many or misses one.
// The message says what was wrong ("unknown command 'telemetr'; did you mean 'telemetry'?");
// help_command() is the command whose --help shows the right usage ("zelkor auth").
class UsageError : public std::runtime_error
{
public:
  UsageError(const std::string& message, std::string help_command);

  const std::string& help_command() const { return m_help_command; }

private:
  std::string m_help_command;
};

// The name among `candidates` nearest to `word` by edit distance, the first of equals; absent
// when none is close: within a third of the word's length (leading dashes aside), and closer
// than the whole word.
std::optional<std::string> nearest_name(std::string_view word, const std::vector<std::string>& candidates);

// The words that run `command`: "zelkor auth login".
std::string command_path(const CLI::App& command);

// The command below `root` that `words` name in turn ({"auth", "login"}; none: `root`). Throws
// UsageError naming the first word that names no command.
const CLI::App& find_command(const CLI::App& root, const std::vector<std::string>& words);

// What was wrong with `args` (the command line without the program) that `root` refused with
// `error`: the first unknown command, unknown option or extra argument, named with the nearest
// real one, else the framework's own account of the fault, with the command reached.
UsageError diagnose_usage(const CLI::App& root,
                          const std::vector<std::string>& args,
                          const CLI::ParseError& error);

} // namespace zelkor_precommit::cli
