#pragma once

// Reducing a shell command to the name of one of zelkor's own subcommands, never an argument.

#include <CLI/CLI.hpp>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelkor_precommit::agents::entire {

// Command paths such as "auth" and "auth login"; looked up by view.
using KnownSubcommands = std::set<std::string, std::less<>>;

namespace detail {

inline constexpr std::array<std::string_view, 5> SHELL_STOPS = { "-", "|", ";", "&&", "||" };

inline constexpr std::array<std::string_view, 16> STATIC_SUBCOMMAND_FALLBACK = {
  "attest",  "auth",  "check", "context", "findings", "log",   "mcp",    "memory",
  "project", "rules", "setup", "skills",  "spec",     "state", "status", "sync"
};

KnownSubcommands static_fallback();

// Every command path of the tree that `get_root` builds, or the static fallback when it
// yields no path or fails in any way. Not memoised.
KnownSubcommands walk_command_tree(const std::function<std::unique_ptr<CLI::App>()>& get_root);

// `_extract_zelkor_subcommand` against an explicit set; the result views into `known`.
std::optional<std::string_view> extract_subcommand(std::optional<std::string_view> command,
                                                   const KnownSubcommands& known);

} // namespace detail

// The command paths of the tool's own command tree (zelkor_precommit::cli::main()), or the
// static fallback when the tree cannot be had. Computed on first use, kept for the process.
const KnownSubcommands& _known_zelkor_subcommands();

// The one- or two-word known subcommand that `command` (a Bash tool's command; nullopt when
// absent or not a string) runs as "zelkor <sub> ...", or absent. The result is always a member of
// the known set, so no argument of the command line can come back; it views into that set.
std::optional<std::string_view> _extract_zelkor_subcommand(std::optional<std::string_view> command);

} // namespace zelkor_precommit::agents::entire
