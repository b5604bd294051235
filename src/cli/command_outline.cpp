/*
 * Flattens a CLI11 command tree into a list of plain records that a caller can loop over without
 * walking the tree. The walk goes down recursively for commands and, at each one, up through its
 * parents for the options they take on its behalf; the other functions read single facts off an
 * option, a path or a record. The records hold raw pointers into the tree, so the tree has to
 * outlive them.
 */
#include "cli/command_outline.hpp"

#include <algorithm>

namespace zelkor_precommit::cli {

namespace {

// The empty-name test also drops CLI11's option groups, which are nameless subcommands.
bool visible(const CLI::App* app)
{
  return !app->get_group().empty() && !app->get_name().empty();
}

bool shares_a_name(const CLI::Option& option, const std::vector<const CLI::Option*>& others)
{
  const std::vector<std::string> names = option_names(option);
  return std::any_of(others.begin(), others.end(), [&](const CLI::Option* other) {
    const std::vector<std::string> other_names = option_names(*other);
    return std::find_first_of(names.begin(), names.end(), other_names.begin(), other_names.end()) !=
           names.end();
  });
}

// walk() calls this from the command outwards, so on a clash the nearest option stays: once a
// command's own --help is in, a parent's `-h,--help` is skipped whole.
void add_named_options(const CLI::App& app, std::vector<const CLI::Option*>& options)
{
  for (const CLI::Option* option : app.get_options()) {
    if (option->nonpositional() && !option->get_group().empty() && !shares_a_name(*option, options)) {
      options.push_back(option);
    }
  }
}

void walk(const CLI::App& app, std::vector<std::string> path, std::vector<OutlineCommand>& out)
{
  OutlineCommand command{ .app = &app, .path = path };
  command.subcommands = app.get_subcommands(visible);
  // Climbs one level for as long as the current command has fallthrough set; the root's null
  // parent ends the climb at the latest.
  for (const CLI::App* owner = &app; owner != nullptr;
       owner = owner->get_fallthrough() ? owner->get_parent() : nullptr) {
    add_named_options(*owner, command.options);
  }
  command.positionals = app.get_options([](const CLI::Option* option) { return option->get_positional(); });
  // Copied because the next line moves `command` away, and the recursion may reallocate `out`.
  const std::vector<const CLI::App*> subcommands = command.subcommands;
  out.push_back(std::move(command));
  for (const CLI::App* sub : subcommands) {
    path.push_back(sub->get_name());
    walk(*sub, path, out);
    path.pop_back();
  }
}

} // namespace

std::vector<OutlineCommand> outline_command_tree(const CLI::App& root)
{
  std::vector<OutlineCommand> out;
  walk(root, {}, out);
  return out;
}

ArgumentKind argument_kind(const OutlineCommand& command)
{
  if (command.positionals.empty()) {
    return ArgumentKind::none;
  }
  const std::string& type = command.positionals.front()->get_type_name();
  return type == "COMMIT"  ? ArgumentKind::commit
         : type == "RANGE" ? ArgumentKind::range
                           : ArgumentKind::files;
}

std::string path_text(const std::vector<std::string>& path)
{
  std::string text;
  for (const std::string& name : path) {
    text += (text.empty() ? "" : " ") + name;
  }
  return text;
}

std::vector<std::string> option_names(const CLI::Option& option)
{
  std::vector<std::string> names;
  for (const std::string& name : option.get_snames()) {
    names.push_back("-" + name);
  }
  for (const std::string& name : option.get_lnames()) {
    names.push_back("--" + name);
  }
  return names;
}

bool takes_value(const CLI::Option& option)
{
  // CLI11 gives a plain flag an expected maximum of zero items.
  return option.get_items_expected_max() > 0;
}

std::string first_line(const std::string& text)
{
  return text.substr(0, text.find('\n'));
}

} // namespace zelkor_precommit::cli
