/*
 * Reduces a shell command line to a subcommand name by matching its leading words against a set of
 * known paths. The set comes from a recursive walk of the CLI11 command tree, or from a fixed list
 * when that walk throws or finds nothing. It is built at the first command that starts with the
 * tool's name, and later lookups share it, so returned views stay valid.
 */
#include "agents/entire/scan/subcommand_allowlist.hpp"

#include "agents/entire/core/text_lines.hpp"
#include "host/command_tree.hpp"

#include <algorithm>

namespace zelkor_precommit::agents::entire {

namespace {

void walk(const CLI::App& node, const std::string& prefix, KnownSubcommands& found)
{
  // The always-true filter matters: without one, CLI11 returns only the subcommands parsed on the
  // last run, and none have been parsed here.
  for (const CLI::App* sub : node.get_subcommands([](const CLI::App*) { return true; })) {
    // Nameless children are option groups, not commands: they add no path of their own.
    if (sub->get_name().empty()) {
      walk(*sub, prefix, found);
      continue;
    }
    // At the top level the prefix is empty, so strip drops the leading space: " auth" becomes
    // "auth", and its child "login" becomes "auth login".
    const std::string full(strip(prefix + " " + sub->get_name()));
    found.insert(full);
    walk(*sub, full, found);
  }
}

bool is_stop(std::string_view piece)
{
  // Reads the first character unchecked, so a piece must not be empty.
  return piece.front() == '-' || std::find(detail::SHELL_STOPS.begin(), detail::SHELL_STOPS.end(), piece) !=
                                   detail::SHELL_STOPS.end();
}

} // namespace

namespace detail {

KnownSubcommands static_fallback()
{
  return { STATIC_SUBCOMMAND_FALLBACK.begin(), STATIC_SUBCOMMAND_FALLBACK.end() };
}

KnownSubcommands walk_command_tree(const std::function<std::unique_ptr<CLI::App>()>& get_root)
{
  try {
    const std::unique_ptr<CLI::App> root = get_root();
    if (!root) {
      return static_fallback();
    }
    KnownSubcommands found;
    walk(*root, "", found);
    return found.empty() ? static_fallback() : found;
  } catch (...) {
    return static_fallback();
  }
}

std::optional<std::string_view> extract_subcommand(std::optional<std::string_view> command,
                                                   const KnownSubcommands& known)
{
  constexpr std::string_view k_tool = "zelkor ";
  if (!command || !command->starts_with(k_tool)) {
    return std::nullopt;
  }
  std::string_view rest = command->substr(k_tool.size());
  std::array<std::string_view, 2> tokens;
  std::size_t count = 0;
  while (count < tokens.size()) {
    while (!rest.empty() && is_ascii_space(rest.front())) {
      rest.remove_prefix(1);
    }
    if (rest.empty()) {
      break;
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_ascii_space(rest[end])) {
      ++end;
    }
    const std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(end);
    // Words after an option or shell operator are not considered: "zelkor auth | login" leaves
    // just "auth".
    if (is_stop(piece)) {
      break;
    }
    tokens[count++] = piece;
  }
  // The longer path is tried first; "check foo" is unknown, so "zelkor check foo" falls back to
  // "check".
  if (count == 2) {
    std::string pair;
    pair.reserve(tokens[0].size() + 1 + tokens[1].size());
    pair.append(tokens[0]).append(" ").append(tokens[1]);
    if (auto it = known.find(pair); it != known.end()) {
      // Returns the set's own string, since a view of the local pair would dangle.
      return *it;
    }
  }
  if (count >= 1) {
    if (auto it = known.find(tokens[0]); it != known.end()) {
      return *it;
    }
  }
  return std::nullopt;
}

} // namespace detail

const KnownSubcommands& _known_zelkor_subcommands()
{
  static const KnownSubcommands known = detail::walk_command_tree([] { return cli::main(); });
  return known;
}

std::optional<std::string_view> _extract_zelkor_subcommand(std::optional<std::string_view> command)
{
  // Only a command of the tool needs the set; computing it walks the whole command tree.
  if (!command || !command->starts_with("zelkor ")) {
    return std::nullopt;
  }
  return detail::extract_subcommand(command, _known_zelkor_subcommands());
}

} // namespace zelkor_precommit::agents::entire
