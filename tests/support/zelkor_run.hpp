#pragma once

// Runs the real zelkor executable as a user or a script would: arguments, an environment, a
// standard input, and what it printed and how it ended.

#include "foundation/process.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zelkor_test {

inline std::filesystem::path zelkor_executable()
{
  return std::filesystem::path(ZELKOR_BIN_DIR) / "zelkor";
}

// The executable as the first word of an argv.
inline const std::string k_zelkor = zelkor_executable().string();

struct RunOptions
{
  // Changes to the test's own environment.
  Environment environment;
  // Empty by default, so that nothing waits on a terminal; absent inherits the test's own.
  std::optional<std::string> stdin_data = std::string();
  std::filesystem::path working_directory;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// zelkor with `args`, run to its end (killed at the time-out).
inline zelkor_precommit::foundation::ProcessResult run_zelkor(const std::vector<std::string>& args,
                                                              RunOptions options = {})
{
  std::vector<std::string> argv = { zelkor_executable().string() };
  argv.insert(argv.end(), args.begin(), args.end());
  return zelkor_precommit::foundation::run_process(
    { .argv = std::move(argv),
      .working_directory = std::move(options.working_directory),
      .timeout = options.timeout,
      .stdin_data = std::move(options.stdin_data),
      .environment = std::move(options.environment) });
}

// How a run ended as a shell reports it: the exit status, 128 + the signal for a death by
// signal, -1 when it never ran or was killed for its time-out.
inline int shell_status(const zelkor_precommit::foundation::ProcessResult& result)
{
  using Outcome = zelkor_precommit::foundation::ProcessResult::Outcome;
  switch (result.outcome) {
    case Outcome::exited:
      return result.exit_status;
    case Outcome::signalled:
      return 128 + result.term_signal;
    default:
      return -1;
  }
}

// A fresh ZELKOR_HOME.
class TempHome : public TempDir
{
public:
  void write_settings(const std::string& yaml) const { write_text(path() / "config.yaml", yaml); }

  // The environment of a run against the service at `api_url` with this home, no colours and
  // no coding agent.
  Environment environment(const std::string& api_url) const
  {
    Environment changes = agent_free_environment();
    changes.emplace_back("ZELKOR_HOME", path().string());
    changes.emplace_back("ZELKOR_API_URL", api_url);
    changes.emplace_back("NO_COLOR", "1");
    return changes;
  }
};

// zelkor with `args` against the service at `api_url`, its settings in `home`.
inline zelkor_precommit::foundation::ProcessResult run_zelkor(
  std::vector<std::string> args,
  const TempHome& home,
  const std::string& api_url,
  std::optional<std::string> stdin_data = std::string())
{
  return run_zelkor(args,
                    { .environment = home.environment(api_url),
                      .stdin_data = std::move(stdin_data),
                      .timeout = std::chrono::seconds(30) });
}

// What a command printed, a line each (line breaks dropped).
inline std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

} // namespace zelkor_test
