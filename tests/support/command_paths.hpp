#pragma once

// The command paths of a command tree as a user types them ("auth", "auth login"), walked here
// on its own so that tests compare the tool's readers of the tree with the tree itself.

#include <CLI/CLI.hpp>
#include <set>
#include <string>

namespace zelkor_test {

inline void collect_command_paths(const CLI::App& node, const std::string& prefix, std::set<std::string>& out)
{
  for (const CLI::App* sub : node.get_subcommands([](const CLI::App*) { return true; })) {
    // Nameless children are option groups: their commands belong to the node.
    const std::string path = sub->get_name().empty() ? prefix
                             : prefix.empty()        ? sub->get_name()
                                                     : prefix + " " + sub->get_name();
    if (!sub->get_name().empty()) {
      out.insert(path);
    }
    collect_command_paths(*sub, path, out);
  }
}

inline std::set<std::string> command_paths(const CLI::App& root)
{
  std::set<std::string> paths;
  collect_command_paths(root, "", paths);
  return paths;
}

} // namespace zelkor_test
