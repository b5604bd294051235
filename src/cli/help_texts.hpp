#pragma once

#include <CLI/CLI.hpp>

namespace zelkor_precommit::cli {

// Gives every command of `root`'s tree its examples, and `root` the environment variables and
// the settings keys, as the closing part of their help screens.
void add_help_texts(CLI::App& root);

} // namespace zelkor_precommit::cli
