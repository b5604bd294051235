// `zelkor completion SHELL` and the completions it prints, driven in real bash, zsh and fish.
// What each shell must offer is read from the command tree here, so a command added to the
// tree is checked without a change to this file.

#include "cli/commands.hpp"
#include "foundation/process.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkor_run.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using zelkor_precommit::foundation::run_process;
using zelkor_test::CheckpointRepo;
using zelkor_test::run_zelkor;
using zelkor_test::TempDir;

namespace {

using Words = std::vector<std::string>;
using Offers = std::set<std::string>;

// What the tree itself says a command path may be followed by.
struct TreeNode
{
  Words path;
  Offers subcommands;
  Offers long_options;
  bool positionals = false;
  bool revisions = false; // its argument is a commit or a range
};

void walk(const CLI::App& app, Words path, std::vector<TreeNode>& out)
{
  TreeNode node{ .path = path };
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      node.long_options.insert("--" + name);
    }
    node.positionals = node.positionals || option->get_positional();
    if (option->get_positional()) {
      node.revisions = option->get_type_name() == "COMMIT" || option->get_type_name() == "RANGE";
    }
  }
  const auto subcommands = app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
  for (const CLI::App* sub : subcommands) {
    node.subcommands.insert(sub->get_name());
  }
  out.push_back(node);
  for (const CLI::App* sub : subcommands) {
    path.push_back(sub->get_name());
    walk(*sub, path, out);
    path.pop_back();
  }
}

std::vector<TreeNode> tree_nodes()
{
  std::vector<TreeNode> nodes;
  walk(*zelkor_precommit::cli::build_command_tree(), {}, nodes);
  return nodes;
}

std::string quoted(const std::string& word)
{
  return "'" + word + "'"; // the words are command and option names
}

struct ShellCase
{
  std::string name;
  std::string installed; // the file under the build's generated docs
  std::string files;     // what the driver shows where the shell offers files
  std::vector<std::string> interpreter;
  std::string driver; // defines `query WORD...`, which prints the offers and then "##"
};

const std::vector<ShellCase>& shells()
{
  static const std::vector<ShellCase> cases = {
    { "bash",
      "bash/zelkor",
      "<files>",
      { "bash", "--norc", "--noprofile" },
      "source \"$1\"\n"
      "compopt() { printf '%s\\n' '<files>'; }\n"
      "query() {\n"
      "  COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()\n"
      "  _zelkor\n"
      "  printf '%s\\n' \"${COMPREPLY[@]}\" '##'\n"
      "}\n" },
    { "zsh",
      "zsh/_zelkor",
      "<files>",
      { "zsh", "-f" },
      "compdef() { : }\n"
      // As zsh's own, it offers the names that begin with the word being completed.
      "_describe() {\n"
      "  local item\n"
      "  for item in \"${(@P)${@[-1]}}\"; do\n"
      "    [[ ${item%%:*} == ${words[CURRENT]}* ]] && print -r -- \"${item%%:*}\"\n"
      "  done\n"
      "}\n"
      "_files() { print -r -- '<files>' }\n"
      "source $1\n"
      "query() { words=(\"$@\"); CURRENT=$#words; _zelkor; print -r -- '##' }\n" },
    { "fish",
      "fish/zelkor.fish",
      "a-file",
      { "fish", "--no-config" },
      "source $argv[1]\n"
      "function query\n"
      "  complete -C \"$argv\" | string replace -r '\\t.*' ''\n"
      "  echo '##'\n"
      "end\n" },
  };
  return cases;
}

void PrintTo(const ShellCase& shell, std::ostream* out)
{
  *out << shell.name;
}

class Completion : public ::testing::TestWithParam<ShellCase>
{
protected:
  // What the shell offers for each command line (its last word is the one being completed),
  // from one run of the shell with the installed script.
  std::vector<Offers> offers(const std::vector<Words>& lines)
  {
    const ShellCase& shell = GetParam();
    std::string script = shell.driver;
    for (const Words& words : lines) {
      script += "query";
      for (const std::string& word : words) {
        script += " " + quoted(word);
      }
      script += "\n";
    }
    zelkor_test::write_text(dir.path() / "driver", script);
    zelkor_test::write_text(repo.root() / "a-file", "");
    std::vector<std::string> argv = shell.interpreter;
    argv.push_back((dir.path() / "driver").string());
    argv.push_back(std::string(ZELKOR_DOCS_DIR) + "/" + shell.installed);
    const auto result = run_process({ .argv = argv,
                                      .working_directory = repo.root(),
                                      .timeout = std::chrono::seconds(60),
                                      .stdin_data = "" });
    EXPECT_TRUE(result.succeeded()) << result.error << result.err;
    std::vector<Offers> out(1);
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
      if (line == "##") {
        out.emplace_back();
      } else if (!line.empty()) {
        out.back().insert(line);
      }
    }
    out.pop_back();
    EXPECT_EQ(out.size(), lines.size()) << result.out << result.err;
    out.resize(lines.size());
    return out;
  }

  // The folder the shell runs in: a repository with a branch and a tag besides main, and a
  // branch whose name a shell would run as a command if it expanded it.
  void SetUp() override
  {
    repo.commit("first");
    repo.run({ "branch", "feature" });
    repo.run({ "tag", "v1.0" });
    repo.run({ "branch", k_hostile });
  }

  static constexpr const char* k_hostile = "$(touch${IFS}expanded)";
  const Offers revisions = { "HEAD", "main", "feature", "v1.0", k_hostile };

  TempDir dir;
  CheckpointRepo repo;
};

} // namespace

TEST_P(Completion, PrintsTheInstalledScript)
{
  const auto result = run_zelkor({ "completion", GetParam().name });
  ASSERT_TRUE(result.succeeded()) << result.err;
  EXPECT_EQ(result.out, zelkor_test::read_text(std::string(ZELKOR_DOCS_DIR) + "/" + GetParam().installed));
  EXPECT_EQ(result.err, "");
}

// At every command path of the tree: its subcommands, each of its options, the repository's
// revisions for a commit or a range, files for other arguments; nothing where it takes none.
TEST_P(Completion, OffersEveryPathOfTheTree)
{
  const std::vector<TreeNode> nodes = tree_nodes();
  std::vector<Words> lines;
  for (const TreeNode& node : nodes) {
    Words words = { "zelkor" };
    words.insert(words.end(), node.path.begin(), node.path.end());
    words.push_back("");
    lines.push_back(words);
    words.back() = "--";
    lines.push_back(words);
  }
  const std::vector<Offers> got = offers(lines);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode& node = nodes[i];
    SCOPED_TRACE("zelkor " + testing::PrintToString(node.path));
    if (!node.subcommands.empty()) {
      EXPECT_EQ(got[2 * i], node.subcommands);
    } else if (node.revisions) {
      EXPECT_EQ(got[2 * i], revisions);
    } else if (node.positionals) {
      EXPECT_TRUE(got[2 * i].contains(GetParam().files)) << testing::PrintToString(got[2 * i]);
    } else {
      EXPECT_EQ(got[2 * i], Offers{});
    }
    EXPECT_TRUE(std::includes(
      got[2 * i + 1].begin(), got[2 * i + 1].end(), node.long_options.begin(), node.long_options.end()))
      << testing::PrintToString(got[2 * i + 1]);
  }
}

// An option's value is a file and is skipped when the path is read; a flag reads none.
TEST_P(Completion, ReadsOptionValuesAndFlags)
{
  const std::vector<Words> lines = {
    { "zelkor", "telemetry", "--repo", "" },
    { "zelkor", "memory", "add", "--category", "project", "--f" },
    { "zelkor", "--verbose", "st" },
    { "zelkor", "frobnicate", "" },
  };
  const std::vector<Offers> got = offers(lines);
  EXPECT_TRUE(got[0].contains(GetParam().files)) << testing::PrintToString(got[0]);
  EXPECT_EQ(got[1], Offers{ "--force" });
  EXPECT_EQ(got[2], (Offers{ "state", "status" }));
  // An unknown word is no command: the top level's commands are offered again.
  EXPECT_EQ(got[3], tree_nodes().front().subcommands);
}

// A commit or a range: branches, tags and HEAD that begin with the word; in a range, those after
// its ".." or "...", the part before kept; from the repository --repo names where it is given.
TEST_P(Completion, OffersRevisionsForACommitOrARange)
{
  CheckpointRepo other;
  other.commit("elsewhere");
  other.run({ "branch", "topic" });
  const struct
  {
    Words line;
    Offers offers;
  } cases[] = {
    { { "zelkor", "session-id", "fe" }, { "feature" } },
    { { "zelkor", "report", "--json", "v" }, { "v1.0" } },
    { { "zelkor", "report", "main.." },
      { "main..HEAD", "main..main", "main..feature", "main..v1.0", std::string("main..") + k_hostile } },
    { { "zelkor", "report", "v1.0...fe" }, { "v1.0...feature" } },
    { { "zelkor", "report", "HEAD~3..m" }, { "HEAD~3..main" } },
    { { "zelkor", "telemetry", "--repo", other.root().string(), "" }, { "HEAD", "main", "topic" } },
    { { "zelkor", "telemetry", "nothing-like-it" }, {} },
  };
  std::vector<Words> lines;
  for (const auto& c : cases) {
    lines.push_back(c.line);
  }
  const std::vector<Offers> got = offers(lines);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::PrintToString(cases[i].line));
    EXPECT_EQ(got[i], cases[i].offers);
  }
  // Ref names are the repository's text: offered as they are, never run.
  EXPECT_FALSE(std::filesystem::exists(repo.root() / "expanded"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "expanded"));
}

INSTANTIATE_TEST_SUITE_P(Shells, Completion, ::testing::ValuesIn(shells()), [](const auto& param_info) {
  return param_info.param.name;
});
