// The manual page: what troff makes of it, for a small tree with awkward texts and for the
// installed zelkor.1, whose every command must read as its --help does.

#include "cli/commands.hpp"
#include "cli/man_page.hpp"
#include "foundation/process.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkor_run.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using zelkor_precommit::foundation::run_process;

namespace {

// Checks manual pages by what groff prints, not by their source. A page goes through render, which
// gives its output lines and groff's warnings. The first test feeds it a small tree built on the
// spot; the second feeds it the installed page and walks the real command tree, running the
// executable with --help for each command and looking for the same texts in that command's
// section.
struct Rendered
{
  std::vector<std::string> lines; // trailing blanks removed
  std::string warnings;
};

// The page as man shows it, on lines long enough that no paragraph wraps.
Rendered render(const std::string& page)
{
  const zelkor_test::TempDir dir;
  zelkor_test::write_text(dir.path() / "page.1", page);
  // -ww turns on groff's warnings, which come out on standard error and so in `warnings`. The -P
  // options make the terminal driver print plain text without escapes or overstriking, so that
  // lines can be compared as strings.
  const auto result = run_process(
    { .argv = { "groff", "-man", "-ww", "-Tutf8", "-P-cbou", "-rLL=2000n", (dir.path() / "page.1").string() },
      .timeout = std::chrono::seconds(60) });
  EXPECT_TRUE(result.succeeded()) << result.error << result.err;
  Rendered out{ .warnings = result.err };
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    // On a blank or empty line find_last_not_of gives npos, and npos + 1 is 0, so the whole line
    // is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out.lines.push_back(line);
  }
  return out;
}

// Compares whole lines, so the indentation in the expected text counts too.
bool has_line(const std::vector<std::string>& lines, const std::string& line)
{
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST(ManPage, KeepsAwkwardTextsAsWritten)
{
  // troff takes a line that starts with a dot or an apostrophe as a request and a backslash as an
  // escape, so unescaped these would vanish or raise warnings. The two lines form one paragraph
  // and are expected joined by a blank.
  CLI::App root(
    "tool: does things.\n\n.starts like a request\n'and like another, back\\slash, a-hyphen — dash", "tool");
  // Unlike the description, the footer must keep its line breaks and the runs of blanks that align
  // its columns.
  root.footer("Environment:\n  TOOL_HOME    where it keeps its settings\n  NO_COLOR     no colours");
  CLI::App* run = root.add_subcommand("run", "Run -- something.");
  std::string file;
  bool dry_run = false;
  run->add_option("FILE", file, "The file.")->required();
  run->add_flag("--dry-run", dry_run, "Show what would run.");
  const Rendered page = render(zelkor_precommit::cli::man_page(root, "1.2.3"));
  EXPECT_EQ(page.warnings, "");
  // The doubled hyphens are plain ASCII here: with UTF-8 output, an unescaped hyphen could come
  // out as a typographic one that cannot be pasted into a shell.
  for (const std::string line :
       { "       tool - does things.",
         "       .starts like a request 'and like another, back\\slash, a-hyphen — dash",
         "       Environment:",
         "         TOOL_HOME    where it keeps its settings",
         "         NO_COLOR     no colours",
         "   tool run [OPTIONS] FILE",
         "       Run -- something.",
         "       --dry-run" }) {
    EXPECT_TRUE(has_line(page.lines, line)) << line << "\n" << testing::PrintToString(page.lines);
  }
}

// Each command's heading is its --help usage line, and its description and every option's name
// and description follow it before the next command's.
TEST(ManPage, InstalledPageReadsAsTheHelp)
{
  const Rendered page = render(zelkor_test::read_text(std::string(ZELKOR_DOCS_DIR) + "/man/zelkor.1"));
  EXPECT_EQ(page.warnings, "");
  const auto root = zelkor_precommit::cli::build_command_tree();
  std::vector<std::pair<std::vector<std::string>, const CLI::App*>> pending;
  // Without a filter CLI11 gives just the subcommands seen in a parse, and nothing is parsed here;
  // a filter that accepts all gives the whole list.
  for (const CLI::App* sub : root->get_subcommands([](const CLI::App*) { return true; })) {
    pending.push_back({ { sub->get_name() }, sub });
  }
  while (!pending.empty()) {
    // Copied, not referenced, because the erase on the next line destroys the front element.
    const auto [path, app] = pending.front();
    pending.erase(pending.begin());
    for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; })) {
      auto sub_path = path;
      sub_path.push_back(sub->get_name());
      pending.push_back({ sub_path, sub });
    }
    std::vector<std::string> args = path;
    args.push_back("--help");
    const auto help = zelkor_test::run_zelkor(args);
    ASSERT_TRUE(help.succeeded()) << help.err;
    const std::size_t usage = help.out.find("Usage: ");
    ASSERT_NE(usage, std::string::npos) << help.out;
    // Skips the 7 characters of "Usage: " and stops before the line break: with usage at 0 and the
    // break at 20, that is substr(7, 13). The three blanks are the indentation of a subsection
    // heading in the rendered page.
    const std::string heading = "   " + help.out.substr(usage + 7, help.out.find('\n', usage) - usage - 7);
    SCOPED_TRACE(heading);
    const auto begin = std::find(page.lines.begin(), page.lines.end(), heading);
    ASSERT_NE(begin, page.lines.end()) << testing::PrintToString(page.lines);
    // A section ends at the next command's heading or at a top-level heading in column 0. Body
    // lines are indented deeper and blank lines are passed over. The search starts after the
    // heading itself, which would match at once.
    const auto end = std::find_if(begin + 1, page.lines.end(), [](const std::string& line) {
      return line.starts_with("   zelkor ") || (!line.empty() && line[0] != ' ');
    });
    // Joined whole: PrintToString shows only the first 32 lines of a long section.
    std::string section;
    for (auto line = begin; line != end; ++line) {
      section += *line + "\n";
    }
    // Looks for the first line of the description alone, since a longer text may be laid out
    // differently on the page; without a line break npos takes it whole.
    const std::string description = app->get_description();
    EXPECT_NE(section.find(description.substr(0, description.find('\n'))), std::string::npos) << section;
    for (const CLI::Option* option : app->get_options()) {
      if (option == app->get_help_ptr()) {
        continue;
      }
      EXPECT_NE(section.find(option->get_name()), std::string::npos) << option->get_name() << section;
      EXPECT_NE(section.find(option->get_description()), std::string::npos) << section;
    }
  }
}
