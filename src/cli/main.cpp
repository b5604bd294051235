#include "cli/commands.hpp"
#include "cli/usage_error.hpp"
#include "foundation/process.hpp"
#include "host/command_tree.hpp"
#include "host/terminal.hpp"

#include <CLI/CLI.hpp>
#include <csignal>
#include <exception>
#include <string>
#include <vector>

namespace {

namespace term = zelkor_precommit::terminal;

// What was wrong, then where the right usage is shown.
int report_usage_error(const zelkor_precommit::cli::UsageError& error)
{
  term::print_line(term::Stream::err,
                   term::styled(term::Stream::err, std::string("✗ ") + error.what(), term::red));
  term::print_line(term::Stream::err, "  See `" + error.help_command() + " --help`.");
  return 1;
}

// Ctrl+C outside the login's own handling, and SIGTERM or SIGHUP anywhere: end with the
// conventional status (128 + the signal), and take the children that run in process groups of
// their own (git) along instead of leaving them running, one being started at that moment too.
extern "C" void on_end_signal(int number)
{
  zelkor_precommit::foundation::end_process(128 + number);
}

} // namespace

int main(int argc, char** argv)
{
  using namespace zelkor_precommit;

  // A parent may leave SIGCHLD ignored, and that survives exec: children would then be reaped
  // behind our back and no git exit status could be read.
  std::signal(SIGCHLD, SIG_DFL);
  // A signal ignored on entry (SIGINT in a background job of a non-interactive shell, SIGHUP
  // under nohup) stays ignored.
  for (const int number : { SIGINT, SIGTERM, SIGHUP }) {
    struct sigaction action
    {};
    if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
      action.sa_handler = on_end_signal;
      action.sa_flags = 0;
      sigemptyset(&action.sa_mask);
      // One ending signal at a time: a second one must not cut the first one's cleanup short.
      for (const int other : { SIGINT, SIGTERM, SIGHUP }) {
        sigaddset(&action.sa_mask, other);
      }
      ::sigaction(number, &action, nullptr);
    }
  }
  cli::install_command_tree();
  auto app = cli::main();
  try {
    app->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version exit 0 and a command's own exit keeps its status; a usage error is a
    // handled failure like any other.
    if (e.get_exit_code() == 0 || e.get_name() == "RuntimeError") {
      return app->exit(e);
    }
    return report_usage_error(cli::diagnose_usage(*app, std::vector<std::string>(argv + 1, argv + argc), e));
  } catch (const cli::UsageError& e) {
    return report_usage_error(e);
  } catch (const std::exception& e) {
    term::print_line(term::Stream::err,
                     term::styled(term::Stream::err, std::string("✗ ") + e.what(), term::red));
    return 1;
  }
  return 0;
}
