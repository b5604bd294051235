/*
 * Builds a small command tree with CLI11 and checks the outline made from it: which commands
 * appear and in what order, and which options and positionals each one lists. The tree mixes
 * hidden entries, options inherited through fallthrough and a name declared at two levels.
 */
#include "cli/command_outline.hpp"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zelkor_precommit::cli;

namespace {

std::vector<std::string> names_of(const std::vector<const CLI::Option*>& options)
{
  std::vector<std::string> names;
  for (const CLI::Option* option : options) {
    const auto each = option_names(*option);
    names.insert(names.end(), each.begin(), each.end());
  }
  return names;
}

} // namespace

// Visible commands, parents first; a command's options its own, then those its parents take
// for it, each name once; hidden commands and options left out.
TEST(CommandOutline, VisibleTreeWithTheOptionsEachCommandTakes)
{
  CLI::App root("", "zelkor");
  // Called without arguments, this removes CLI11's default help flag, which would otherwise add
  // its names to the root's options.
  root.set_help_flag();
  root.add_flag("-v,--verbose");
  root.add_flag("--secret")->group("");
  // Fallthrough hands options a subcommand does not know to its parent, which is why auth is
  // expected to list the root's -v and --verbose.
  CLI::App* auth = root.add_subcommand("auth")->fallthrough();
  CLI::App* login = auth->add_subcommand("login")->fallthrough();
  std::string repo;
  std::string path;
  login->add_flag("--no-browser");
  login->add_option("-r,--repo", repo);
  // Shares --verbose with the root's flag. The expected list for login then has no -v either: the
  // root's flag is left out whole.
  login->add_flag("--verbose,--loud");
  login->add_option("path", path);
  root.add_subcommand("debug")->group("");

  const std::vector<OutlineCommand> outline = outline_command_tree(root);
  ASSERT_EQ(outline.size(), 3u);
  EXPECT_EQ(path_text(outline[0].path), "");
  EXPECT_EQ(path_text(outline[1].path), "auth");
  EXPECT_EQ(path_text(outline[2].path), "auth login");
  EXPECT_EQ(outline[0].subcommands, (std::vector<const CLI::App*>{ auth }));
  EXPECT_EQ(names_of(outline[0].options), (std::vector<std::string>{ "-v", "--verbose" }));
  EXPECT_EQ(names_of(outline[1].options), (std::vector<std::string>{ "-v", "--verbose" }));
  EXPECT_EQ(names_of(outline[2].options),
            (std::vector<std::string>{ "--no-browser", "-r", "--repo", "--verbose", "--loud" }));
  ASSERT_EQ(outline[2].positionals.size(), 1u);
  EXPECT_EQ(outline[2].positionals[0]->get_name(), "path");
  EXPECT_TRUE(takes_value(*login->get_option("--repo")));
  EXPECT_FALSE(takes_value(*login->get_option("--no-browser")));
  EXPECT_EQ(first_line("one\ntwo"), "one");
  EXPECT_EQ(first_line("one"), "one");
}
