#include "host/agents/registry.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

using zelkor_precommit::agents::registry::detect_source_agent_name;

namespace {

// Restores the agent variables of the test process when a test ends.
class AgentEnvironment
{
public:
  AgentEnvironment()
  {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string assignment(*entry);
      const std::string name = assignment.substr(0, assignment.find('='));
      if (is_agent_variable(name)) {
        m_saved.emplace_back(name, assignment.substr(name.size() + 1));
      }
    }
    clear();
  }
  ~AgentEnvironment()
  {
    clear();
    for (const auto& [name, value] : m_saved) {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }

  static void clear()
  {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string assignment(*entry);
      const std::string name = assignment.substr(0, assignment.find('='));
      if (is_agent_variable(name)) {
        names.push_back(name);
      }
    }
    for (const std::string& name : names) {
      unsetenv(name.c_str());
    }
  }

private:
  static bool is_agent_variable(const std::string& name)
  {
    return name == "CLAUDECODE" || name == "CODEX_SANDBOX" || name == "CODEX_HOME" ||
           name == "CURSOR_AGENT" || name == "GEMINI_CLI" || name.starts_with("AIDER_");
  }

  std::vector<std::pair<std::string, std::string>> m_saved;
};

} // namespace

TEST(DetectSourceAgentName, FindsTheAgentFromItsVariables)
{
  const AgentEnvironment guard;
  struct Case
  {
    std::vector<std::pair<const char*, const char*>> variables;
    std::optional<std::string> agent;
  };
  const std::vector<Case> cases = {
    { {}, std::nullopt },
    { { { "CLAUDECODE", "1" } }, "claude-code" },
    { { { "CODEX_SANDBOX", "seatbelt" } }, "codex" },
    { { { "CODEX_HOME", "/home/u/.codex" } }, "codex" },
    { { { "AIDER_MODEL", "m" } }, "aider" },
    { { { "AIDER_DARK_MODE", "true" } }, "aider" },
    { { { "CURSOR_AGENT", "1" } }, "cursor" },
    { { { "GEMINI_CLI", "1" } }, "gemini-cli" },
    // Present but empty counts as not set.
    { { { "CLAUDECODE", "" }, { "AIDER_MODEL", "" } }, std::nullopt },
    { { { "CLAUDECODE", "" }, { "GEMINI_CLI", "1" } }, "gemini-cli" },
    // The first in the fixed order wins.
    { { { "GEMINI_CLI", "1" },
        { "CURSOR_AGENT", "1" },
        { "AIDER_X", "1" },
        { "CODEX_HOME", "x" },
        { "CLAUDECODE", "1" } },
      "claude-code" },
    { { { "GEMINI_CLI", "1" }, { "CURSOR_AGENT", "1" }, { "AIDER_X", "1" } }, "aider" },
    // Only the prefix itself, not a name that merely contains it.
    { { { "MY_AIDER_X", "1" }, { "AIDER", "1" } }, std::nullopt },
  };
  for (const Case& c : cases) {
    AgentEnvironment::clear();
    std::string label;
    for (const auto& [name, value] : c.variables) {
      setenv(name, value, 1);
      label += std::string(name) + "=" + value + " ";
    }
    SCOPED_TRACE(label);
    EXPECT_EQ(detect_source_agent_name(), c.agent);
    unsetenv("MY_AIDER_X");
    unsetenv("AIDER");
  }
}
