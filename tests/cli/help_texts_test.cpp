// The examples and closing texts that every help screen of the tree ends with.

#include "cli/commands.hpp"
#include "cli/usage_error.hpp"
#include "support/command_paths.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Builds the real command tree and walks the space-separated paths that command_paths gives. Each
// path is split into words to look its command up, and that command must have a description and a
// footer that opens with examples naming it. The root's footer is checked afterwards for its
// settings and variables.
TEST(HelpTexts, EveryCommandHasItsHelpAndAnExample)
{
  const auto root = zelkor_precommit::cli::build_command_tree();
  for (const std::string& path : zelkor_test::command_paths(*root)) {
    SCOPED_TRACE(path);
    std::vector<std::string> words;
    // For "memory add", the find gives 6, then npos, which min turns into the size, 10; start
    // becomes 11 and ends the loop.
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = std::min(path.find(' ', start), path.size());
      words.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    const CLI::App& command = zelkor_precommit::cli::find_command(*root, words);
    EXPECT_FALSE(command.get_description().empty());
    EXPECT_TRUE(command.get_footer().starts_with("Examples:\n  ")) << command.get_footer();
    EXPECT_NE(command.get_footer().find("zelkor " + path), std::string::npos) << command.get_footer();
  }
  // The root's help holds what no single command's does.
  for (const char* name : { "ZELKOR_HOME",
                            "ZELKOR_API_URL",
                            "ZELKOR_API_KEY",
                            "NO_COLOR",
                            "BROWSER",
                            "api_url",
                            "api_key",
                            "project_id" }) {
    EXPECT_NE(root->get_footer().find(name), std::string::npos) << name;
  }
}
