#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::cli {

enum class Shell
{
  bash,
  zsh,
  fish,
};

// The shell called `name` ("bash", "zsh" or "fish"), absent for any other name.
std::optional<Shell> shell_named(std::string_view name);

// The completion script for `shell` of the tree under `root`: at each visible command path its
// subcommands and its options (with descriptions where the shell shows them); for a commit or a
// range argument the branches, tags and HEAD of the repository (--repo's, else the current
// folder's; after ".." in a range too); files for other arguments and for an option's value. The
// installed completion files are this text.
std::string completion_script(const CLI::App& root, Shell shell);

} // namespace zelkor_precommit::cli
