#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>

namespace zelkor_precommit::cli {

// The manual page (man(7) macros) of the tree under `root` at `version`: the root's usage,
// description, footer and options, then every visible command with its usage line,
// description, footer, arguments and options, each text as its --help shows it; then the exit
// statuses. Lines of a text that begin with a blank keep their layout; the rest is filled.
std::string man_page(const CLI::App& root, std::string_view version);

} // namespace zelkor_precommit::cli
