#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace zelkor_precommit::cli {

// One command of the tree as completions and the manual page show it: where it sits and what
// may follow it on the command line.
struct OutlineCommand
{
  const CLI::App* app = nullptr;
  // The names from below the root down to the command, empty for the root itself.
  std::vector<std::string> path;
  // Its visible subcommands, in the tree's order.
  std::vector<const CLI::App*> subcommands;
  // The named options it accepts: its own, then those its parents take for it (fallthrough),
  // each name once.
  std::vector<const CLI::Option*> options;
  std::vector<const CLI::Option*> positionals;
};

// What a command's arguments are, for the completions to offer.
enum class ArgumentKind
{
  none,   // it takes no arguments
  files,  // anything else: files are offered
  commit, // a revision (type name COMMIT)
  range,  // a revision range (type name RANGE): revisions, also after ".." or "..."
};

// The kind of `command`'s first positional argument.
ArgumentKind argument_kind(const OutlineCommand& command);

// Every visible command of the tree under `root`, the root first, each command before its
// subcommands, in the tree's order. A command or option without a group (CLI11's hidden ones)
// is left out.
std::vector<OutlineCommand> outline_command_tree(const CLI::App& root);

// `path` joined by single blanks ("memory add"; "" for the root).
std::string path_text(const std::vector<std::string>& path);

// The option's names as typed: short ones first ("-h", "--help").
std::vector<std::string> option_names(const CLI::Option& option);

// True when the option reads a value (--repo DIR), false for a flag.
bool takes_value(const CLI::Option& option);

// The first line of `text`, for places that show one line per command or option.
std::string first_line(const std::string& text);

} // namespace zelkor_precommit::cli
