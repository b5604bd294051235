/*
 * Checks how a shell command is reduced to a known subcommand path, leaving its arguments behind.
 * walk_command_tree collects the known paths from a tree made by the factory it is given, or takes
 * a static list when no usable tree comes back; extract_subcommand then matches a command's words
 * against such a set. A small example tree feeds both, and one test goes through the memoised set
 * of the real commands.
 */
#include "agents/entire/scan/subcommand_allowlist.hpp"
#include "cli/commands.hpp"
#include "host/command_tree.hpp"
#include "support/command_paths.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace zelkor_precommit::agents::entire;

namespace {

// A tree holding the commands of the examples: sync, status, setup, auth login, memory add and
// the three-word path a b c.
std::unique_ptr<CLI::App> example_tree()
{
  auto root = std::make_unique<CLI::App>("test", "zelkor");
  for (const char* name : { "sync", "status", "setup" }) {
    root->add_subcommand(name);
  }
  root->add_subcommand("auth")->add_subcommand("login");
  root->add_subcommand("memory")->add_subcommand("add");
  root->add_subcommand("a")->add_subcommand("b")->add_subcommand("c");
  // CLI11 keeps an option group among the subcommands as an App without a name. It is here to make
  // the walk pass over it: the expected set holds no path for it.
  root->add_option_group("flags");
  return root;
}

using Expect = std::optional<std::string_view>;

} // namespace

TEST(SubcommandAllowlist, WalksTheWholeTree)
{
  const auto known = detail::walk_command_tree(example_tree);
  const KnownSubcommands expected = { "sync",   "status",     "setup", "auth", "auth login",
                                      "memory", "memory add", "a",     "a b",  "a b c" };
  EXPECT_EQ(known, expected);
}

TEST(SubcommandAllowlist, FallsBackWhenTheTreeCannotBeHad)
{
  const auto fallback = detail::static_fallback();
  EXPECT_EQ(fallback.size(), 16u);
  // A factory that throws, a tree without subcommands and a null tree all end in the same
  // fallback, so none of them yields an empty set.
  EXPECT_EQ(
    detail::walk_command_tree([]() -> std::unique_ptr<CLI::App> { throw std::runtime_error("no tree"); }),
    fallback);
  EXPECT_EQ(detail::walk_command_tree([] { return std::make_unique<CLI::App>("empty"); }), fallback);
  EXPECT_EQ(detail::walk_command_tree([] { return std::unique_ptr<CLI::App>(); }), fallback);
}

TEST(SubcommandAllowlist, MemoisedRealTree)
{
  const auto& first = _known_zelkor_subcommands();
  // Equal addresses show that both calls hand out the same set instead of building a new one.
  EXPECT_EQ(&first, &_known_zelkor_subcommands());
  // Whatever commands the tool has, the allowlist is exactly its tree.
  const auto paths = zelkor_test::command_paths(*zelkor_precommit::cli::main());
  EXPECT_EQ(first, KnownSubcommands(paths.begin(), paths.end()));
  EXPECT_EQ(_extract_zelkor_subcommand("zelkor auth login --no-browser"), Expect("auth login"));
  EXPECT_EQ(_extract_zelkor_subcommand("zelkor telemetry --json"), Expect("telemetry"));
  // The example tree has sync but the real one does not, so the command is not recognised here.
  EXPECT_EQ(_extract_zelkor_subcommand("zelkor sync"), std::nullopt);
  EXPECT_EQ(_extract_zelkor_subcommand(std::nullopt), std::nullopt);
}

TEST(SubcommandAllowlist, Extract)
{
  const auto tree = detail::walk_command_tree(example_tree);
  const auto fallback = detail::static_fallback();
  struct Case
  {
    std::string command;
    Expect with_tree;
    Expect with_fallback;
  };
  // The longest known path of at most two words wins: "a b c" gives "a b" although the tree holds
  // all three, and "a x" gives "a". The fallback knows auth but not "auth login". Words end at
  // white space only, so "auth;" is an unknown word, and the command must begin with zelkor and a
  // space.
  const std::vector<Case> cases = {
    { "zelkor sync", "sync", "sync" },
    { "zelkor   status", "status", "status" },
    { "zelkor auth login --no-browser", "auth login", "auth" },
    { "zelkor setup /private/path", "setup", "setup" },
    { "zelkor memory add note", "memory add", "memory" },
    { "zelkor --version", std::nullopt, std::nullopt },
    { "zelkor -", std::nullopt, std::nullopt },
    { "zelkor auth | cat", "auth", "auth" },
    { "zelkor auth && git push", "auth", "auth" },
    { "zelkor auth || true", "auth", "auth" },
    { "zelkor auth; ls", std::nullopt, std::nullopt },
    { "zelkor status > out.txt", "status", "status" },
    { "zelkor", std::nullopt, std::nullopt },
    { "zelkor ", std::nullopt, std::nullopt },
    { "ZELKOR sync", std::nullopt, std::nullopt },
    { "cd repo && zelkor sync", std::nullopt, std::nullopt },
    { " zelkor sync", std::nullopt, std::nullopt },
    { "zelkor\tsync", std::nullopt, std::nullopt },
    { "zelkor \tsync\n", "sync", "sync" },
    { "zelkor frobnicate", std::nullopt, std::nullopt },
    { "zelkor a b c", "a b", std::nullopt },
    { "zelkor a x", "a", std::nullopt },
    { "zelkorx sync", std::nullopt, std::nullopt },
    { "git status", std::nullopt, std::nullopt },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(detail::extract_subcommand(c.command, tree), c.with_tree);
    EXPECT_EQ(detail::extract_subcommand(c.command, fallback), c.with_fallback);
  }
  EXPECT_EQ(detail::extract_subcommand(std::nullopt, tree), std::nullopt);
}
