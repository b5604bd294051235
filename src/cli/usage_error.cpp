#include "cli/usage_error.hpp"

#include "foundation/text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zelkor_precommit::cli {

namespace {

// With a filter, CLI11 returns the declared subcommands; without one it would return those parsed
// on this command line.
std::vector<const CLI::App*> commands_of(const CLI::App& node)
{
  // Nameless children are option groups, not commands.
  return node.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
}

const CLI::App* command_named(const CLI::App& node, std::string_view name)
{
  for (const CLI::App* sub : commands_of(node)) {
    if (sub->get_name() == name) {
      return sub;
    }
  }
  return nullptr;
}

std::vector<std::string> command_names(const CLI::App& node)
{
  std::vector<std::string> names;
  for (const CLI::App* sub : commands_of(node)) {
    names.push_back(sub->get_name());
  }
  return names;
}

// The options `node` takes: its own, and its parents' where it hands unknown ones up.
std::vector<const CLI::Option*> options_of(const CLI::App& node)
{
  std::vector<const CLI::Option*> options;
  for (const CLI::App* at = &node; at != nullptr; at = at->get_parent()) {
    const auto own = at->get_options([](const CLI::Option* opt) { return opt->nonpositional(); });
    options.insert(options.end(), own.begin(), own.end());
    if (!at->get_fallthrough()) {
      break;
    }
  }
  return options;
}

std::string unknown(std::string_view what, std::string_view word, const std::vector<std::string>& candidates)
{
  const auto nearest = nearest_name(word, candidates);
  return nearest ? fmt::format("unknown {} '{}'; did you mean '{}'?", what, word, *nearest)
                 : fmt::format("unknown {} '{}'", what, word);
}

// The first fault in `args` that the framework's errors do not name, and the command reached.
struct Walk
{
  // Points into the tree below root, which must outlive it. It is not null, as the walk starts at
  // root itself.
  const CLI::App* command;
  std::optional<std::string> fault;
};

Walk walk(const CLI::App& root, const std::vector<std::string>& args)
{
  const CLI::App* node = &root;
  std::size_t positionals_taken = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // What follows a bare -- is positional by convention, so it is not checked for options or
    // commands.
    if (arg == "--") {
      break;
    }
    // A lone - is no option and falls through to the command and positional checks.
    if (arg.size() > 1 && arg[0] == '-') {
      const std::string name = arg.substr(0, arg.find('='));
      const auto options = options_of(*node);
      const auto known = std::find_if(
        options.begin(), options.end(), [&](const CLI::Option* opt) { return opt->check_name(name); });
      if (known == options.end()) {
        std::vector<std::string> names;
        for (const CLI::Option* opt : options) {
          for (const std::string& long_name : opt->get_lnames()) {
            names.push_back("--" + long_name);
          }
        }
        return { node, unknown("option", name, names) };
      }
      // In "--repo DIR" the value is the next word and is skipped, so that it is not taken for a
      // command or positional. In "--repo=DIR" it is already part of this word.
      if (arg.find('=') == std::string::npos && (*known)->get_items_expected_min() > 0) {
        ++i;
      }
      continue;
    }
    // Command names come before positionals, so a word that matches a subcommand descends into it
    // even while this command has positional room left.
    if (const CLI::App* sub = command_named(*node, arg)) {
      node = sub;
      positionals_taken = 0;
      continue;
    }
    std::size_t room = 0;
    for (const CLI::Option* positional :
         node->get_options([](const CLI::Option* opt) { return opt->get_positional(); })) {
      // For a command with one positional, such as telemetry, room is 1: in "telemetry HEAD
      // extra", HEAD fills it and extra is reported.
      room += static_cast<std::size_t>(std::max(positional->get_items_expected_max(), 0));
    }
    if (positionals_taken < room) {
      ++positionals_taken;
      continue;
    }
    if (!commands_of(*node).empty()) {
      return { node, unknown("command", arg, command_names(*node)) };
    }
    return { node, fmt::format("unexpected argument '{}'", arg) };
  }
  return { node, std::nullopt };
}

} // namespace

// Not explicit, since diagnose_usage returns its results as braced pairs.
UsageError::UsageError(const std::string& message, std::string help_command)
  : std::runtime_error(message)
  , m_help_command(std::move(help_command))
{
}

std::optional<std::string> nearest_name(std::string_view word, const std::vector<std::string>& candidates)
{
  const std::size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
  const std::size_t allowed = std::max<std::size_t>(1, letters / 3);
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = foundation::edit_distance(word, candidate);
    if (distance <= allowed && distance < letters && (!best || distance < best_distance)) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

std::string command_path(const CLI::App& command)
{
  std::string path = command.get_name();
  for (const CLI::App* at = command.get_parent(); at != nullptr; at = at->get_parent()) {
    path = at->get_name() + " " + path;
  }
  return path;
}

const CLI::App& find_command(const CLI::App& root, const std::vector<std::string>& words)
{
  const CLI::App* node = &root;
  for (const std::string& word : words) {
    const CLI::App* sub = command_named(*node, word);
    if (sub == nullptr) {
      // The help path is that of the last command matched: {"auth", "logn"} suggests login and
      // points to the help of auth.
      throw UsageError(unknown("command", word, command_names(*node)), command_path(*node));
    }
    node = sub;
  }
  return *node;
}

UsageError diagnose_usage(const CLI::App& root,
                          const std::vector<std::string>& args,
                          const CLI::ParseError& error)
{
  const Walk found = walk(root, args);
  const std::string path = command_path(*found.command);
  if (found.fault) {
    return { *found.fault, path };
  }
  const auto commands = command_names(*found.command);
  // CLI11 has no candidates in its own message, so it is recognised by its opening words; should
  // that wording change, the plain text below is returned instead.
  if (found.command->get_require_subcommand_min() > 0 && !commands.empty() &&
      std::string_view(error.what()).starts_with("A subcommand is required")) {
    return { fmt::format("missing command: `{}` takes one of {}", path, fmt::join(commands, ", ")), path };
  }
  return { error.what(), path };
}

} // namespace zelkor_precommit::cli
