// Help, version and usage errors, as a user meets them: the real executable, and a terminal
// where its width matters.

#include "foundation/utf8.hpp"
#include "host/version.hpp"
#include "support/pty_process.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using zelkor_test::run_zelkor;

namespace {

// Runs the real program with misspelled, incomplete and superfluous arguments, then with
// `--version` and the forms of help, and checks what it prints and how it exits. Runs through
// zelkor() have colour off and give stdout, stderr and the exit status separately; one help run
// uses a pseudo-terminal instead, since only there is there a terminal width to obey. Errors are
// compared whole, help by characteristic pieces, and widest_line() measures how help was wrapped.
zelkor_precommit::foundation::ProcessResult zelkor(const std::vector<std::string>& args,
                                                   zelkor_test::Environment environment = {})
{
  // Added after the caller's entries, so a test passes only the variables it varies, such as
  // COLUMNS.
  environment.emplace_back("NO_COLOR", "1");
  return run_zelkor(args, { .environment = std::move(environment) });
}

// The longest line of `text`, in columns.
std::size_t widest_line(const std::string& text)
{
  std::istringstream lines(text);
  std::size_t widest = 0;
  for (std::string line; std::getline(lines, line);) {
    // size() would count a character such as ✗ as three, its length in UTF-8 bytes, and make a
    // line that fits look too wide.
    widest = std::max(widest, zelkor_precommit::foundation::utf8_length(line));
  }
  return widest;
}

} // namespace

TEST(Usage, ErrorsNameTheFaultTheNearestRealNameAndTheRightHelp)
{
  // `help` is the command path the hint must name: the deepest command recognised before the
  // fault. `auth logut` fails inside the group and points to `zelkor auth`, while `--verbos
  // status` fails before `status` is reached and points to the root. Words with no near match,
  // such as `frobnicate` and `-x`, get no suggestion.
  const struct
  {
    std::vector<std::string> args;
    std::string fault;
    std::string help;
  } cases[] = {
    { { "telemetr" }, "unknown command 'telemetr'; did you mean 'telemetry'?", "zelkor" },
    { { "stauts" }, "unknown command 'stauts'; did you mean 'status'?", "zelkor" },
    { { "frobnicate" }, "unknown command 'frobnicate'", "zelkor" },
    { { "auth", "logut" }, "unknown command 'logut'; did you mean 'logout'?", "zelkor auth" },
    { { "memory", "ad", "n", "c" }, "unknown command 'ad'; did you mean 'add'?", "zelkor memory" },
    { { "telemetry", "--jsn" }, "unknown option '--jsn'; did you mean '--json'?", "zelkor telemetry" },
    { { "--verbos", "status" }, "unknown option '--verbos'; did you mean '--verbose'?", "zelkor" },
    { { "status", "-x" }, "unknown option '-x'", "zelkor status" },
    { { "telemetry", "HEAD", "extra" }, "unexpected argument 'extra'", "zelkor telemetry" },
    { { "auth" }, "missing command: `zelkor auth` takes one of login, logout", "zelkor auth" },
    { { "memory", "add" }, "NAME is required", "zelkor memory add" },
    { { "telemetry", "--repo" }, "--repo: 1 required DIR missing", "zelkor telemetry" },
    { { "help", "auth", "logn" }, "unknown command 'logn'; did you mean 'login'?", "zelkor auth" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto result = zelkor(c.args);
    EXPECT_EQ(result.exit_status, 1);
    // The fault goes to stderr alone, so a script reading stdout gets nothing it could take for a
    // result.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "✗ " + c.fault + "\n  See `" + c.help + " --help`.\n");
  }
}

TEST(Usage, VersionAndHelpOfEveryKind)
{
  const auto printed = zelkor({ "--version" });
  EXPECT_EQ(printed.exit_status, 0);
  EXPECT_EQ(printed.out, "zelkor " + std::string(zelkor_precommit::version) + "\n");

  // `zelkor help WORDS` is the command's --help, for the root, a group and a command.
  for (const std::vector<std::string>& words : { std::vector<std::string>{},
                                                 std::vector<std::string>{ "auth" },
                                                 std::vector<std::string>{ "auth", "login" } }) {
    SCOPED_TRACE(words.size());
    // For the words `auth login` this compares `zelkor help auth login` with `zelkor auth login
    // --help`.
    std::vector<std::string> help_args = { "help" };
    help_args.insert(help_args.end(), words.begin(), words.end());
    std::vector<std::string> flag_args = words;
    flag_args.push_back("--help");
    const auto by_command = zelkor(help_args);
    const auto by_flag = zelkor(flag_args);
    EXPECT_EQ(by_command.exit_status, 0);
    EXPECT_EQ(by_flag.exit_status, 0);
    EXPECT_EQ(by_command.err, "");
    // Equality alone would also hold for two wrong texts, so the checks after the loop look at the
    // content itself.
    EXPECT_EQ(by_command.out, by_flag.out);
  }
  const auto root = zelkor({ "help" });
  EXPECT_TRUE(root.out.find("Usage: zelkor [OPTIONS] SUBCOMMAND\n") != std::string::npos) << root.out;
  EXPECT_TRUE(root.out.find("\nEnvironment:\n  ZELKOR_HOME ") != std::string::npos) << root.out;
  const auto login = zelkor({ "auth", "login", "--help" });
  EXPECT_TRUE(login.out.starts_with("Log in via a browser.")) << login.out;
  EXPECT_TRUE(login.out.find("Usage: zelkor auth login [OPTIONS]\n") != std::string::npos) << login.out;
  EXPECT_TRUE(login.out.find("\nExamples:\n  zelkor auth login ") != std::string::npos) << login.out;
}

TEST(Usage, HelpIsWrappedToTheTerminal)
{
  // A terminal's own width, else $COLUMNS; lists keep their text column.
  zelkor_test::PtyProcess terminal({ zelkor_test::zelkor_executable().string(), "help", "setup" },
                                   { { "NO_COLOR", "1" }, { "COLUMNS", "200" } },
                                   64);
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  // COLUMNS says 200 and the terminal 64, so staying within 64 shows that the terminal's own width
  // wins.
  EXPECT_LE(widest_line(terminal.output()), 64u) << terminal.output();
  EXPECT_NE(terminal.output().find("\n  PROJECT TEXT            The project's id.\n"), std::string::npos)
    << terminal.output();

  // Without a terminal, COLUMNS decides. The text column of the entry checked below starts after
  // 19 characters; its first line is 66 long, and adding " one;" would make 71, over the limit of
  // 70, so the rest moves to the next line at the same indent.
  const auto piped = zelkor({ "--help" }, { { "COLUMNS", "70" } });
  EXPECT_LE(widest_line(piped.out), 70u) << piped.out;
  EXPECT_NE(piped.out.find("\n  ZELKOR_API_KEY   the API key for this run, instead of the stored\n"
                           "                   one; never saved or shown\n"),
            std::string::npos)
    << piped.out;
  const auto wide = zelkor({ "--help" }, { { "COLUMNS", "160" } });
  // A line over 80 shows that COLUMNS can also widen the help, not just narrow it.
  EXPECT_GT(widest_line(wide.out), 80u) << wide.out;
}
