#include "host/cli/commands.hpp"
#include "host/command_tree.hpp"
#include "host/terminal.hpp"

#include <CLI/CLI.hpp>

#include <csignal>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
  using namespace zelkor_precommit;
  namespace term = zelkor_precommit::terminal;

  // A parent may leave SIGCHLD ignored, and that survives exec: children would then be reaped
  // behind our back and no git exit status could be read.
  std::signal(SIGCHLD, SIG_DFL);
  cli::install_command_tree();
  auto app = cli::main();
  try {
    app->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version exit 0 and a command's own exit keeps its status; a usage error is a
    // handled failure like any other.
    const int status = app->exit(e);
    return status == 0 || e.get_name() == "RuntimeError" ? status : 1;
  } catch (const std::exception& e) {
    term::print_line(term::Stream::err, term::styled(term::Stream::err, std::string("✗ ") + e.what(), term::red));
    return 1;
  }
  return 0;
}
