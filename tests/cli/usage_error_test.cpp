#include "cli/usage_error.hpp"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using zelkor_precommit::cli::command_path;
using zelkor_precommit::cli::find_command;
using zelkor_precommit::cli::nearest_name;
using zelkor_precommit::cli::UsageError;

// A suggestion only when it is near: within a third of the word (dashes aside), and never a
// name as far away as the whole word.
TEST(UsageError, NearestNameIsCloseOrNone)
{
  struct Case
  {
    std::string word;
    std::vector<std::string> candidates;
    std::optional<std::string> nearest;
  };
  const Case cases[] = {
    { "telemetr", { "report", "telemetry" }, "telemetry" },
    { "reprot", { "reset", "report" }, "report" },
    { "--verbos", { "--version", "--verbose" }, "--verbose" },
    { "ab", { "ac", "ad" }, "ac" },
    { "a", { "b" }, std::nullopt },
    { "xyz", { "auth" }, std::nullopt },
    { "--x", { "--y" }, std::nullopt },
    { "", { "auth" }, std::nullopt },
    { "auth", {}, std::nullopt },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(nearest_name(c.word, c.candidates), c.nearest);
  }
}

// Words name commands in turn; the first that names none is the fault, with the command whose
// help shows what would have been right.
TEST(UsageError, FindCommandNamesTheFirstWrongWord)
{
  CLI::App root("", "zelkor");
  CLI::App* auth = root.add_subcommand("auth");
  auth->add_subcommand("login");
  auth->add_subcommand("logout");

  EXPECT_EQ(&find_command(root, {}), &root);
  const CLI::App& login = find_command(root, { "auth", "login" });
  EXPECT_EQ(command_path(login), "zelkor auth login");

  try {
    find_command(root, { "auth", "logn", "x" });
    ADD_FAILURE() << "found a command named logn";
  } catch (const UsageError& e) {
    EXPECT_EQ(std::string(e.what()), "unknown command 'logn'; did you mean 'login'?");
    EXPECT_EQ(e.help_command(), "zelkor auth");
  }
}
