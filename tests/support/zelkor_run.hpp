#pragma once

// Runs the real zelkor executable against a fresh home folder and a given service, with every
// variable that names a coding agent removed, so that provenance does not depend on who runs
// the tests.

#include "support/temp_dir.hpp"
#include "util/process.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zelkor_test {

inline std::filesystem::path zelkor_executable()
{
  return std::filesystem::path(ZELKOR_BIN_DIR) / "zelkor";
}

// A fresh ZELKOR_HOME.
class TempHome : public TempDir
{
public:
  void write_settings(const std::string& yaml) const { write_text(path() / "config.yaml", yaml); }
};

inline std::vector<std::pair<std::string, std::optional<std::string>>> agent_free_environment()
{
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  for (const char* name : { "CLAUDECODE", "CODEX_SANDBOX", "CODEX_HOME", "CURSOR_AGENT", "GEMINI_CLI" }) {
    changes.emplace_back(name, std::nullopt);
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string assignment(*entry);
    if (assignment.starts_with("AIDER_")) {
      changes.emplace_back(assignment.substr(0, assignment.find('=')), std::nullopt);
    }
  }
  return changes;
}

inline zelkor_precommit::util::ProcessResult run_zelkor(std::vector<std::string> args,
                                                        const TempHome& home,
                                                        const std::string& api_url,
                                                        std::optional<std::string> stdin_data = std::string())
{
  std::vector<std::string> argv = { zelkor_executable().string() };
  argv.insert(argv.end(), args.begin(), args.end());
  auto environment = agent_free_environment();
  environment.emplace_back("ZELKOR_HOME", home.path().string());
  environment.emplace_back("ZELKOR_API_URL", api_url);
  environment.emplace_back("NO_COLOR", "1");
  return zelkor_precommit::util::run_process({ .argv = std::move(argv),
                                               .timeout = std::chrono::seconds(30),
                                               .stdin_data = std::move(stdin_data),
                                               .environment = std::move(environment) });
}

} // namespace zelkor_test
