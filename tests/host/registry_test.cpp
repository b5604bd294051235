/*
 * Sets agent variables in the process environment and checks which agent name
 * detect_source_agent_name derives from them. Every case starts from an environment meant to show
 * no agent and adds its own variables on top, so an agent that happens to run the tests does not
 * change the outcome.
 */
#include "host/agents/registry.hpp"
#include "support/environment.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using zelkor_precommit::agents::registry::detect_source_agent_name;

TEST(DetectSourceAgentName, FindsTheAgentFromItsVariables)
{
  struct Case
  {
    std::vector<std::pair<const char*, const char*>> variables;
    // Empty when no agent is expected.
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
    // Must come before the case's own variables: applied after them, it could clear what the case
    // has just set. The two objects are destroyed in reverse order at the end of each pass, before
    // the next case begins.
    const zelkor_test::ScopedEnvironment no_agent(zelkor_test::agent_free_environment());
    zelkor_test::Environment variables;
    std::string label;
    for (const auto& [name, value] : c.variables) {
      variables.emplace_back(name, value);
      label += std::string(name) + "=" + value + " ";
    }
    const zelkor_test::ScopedEnvironment set(variables);
    SCOPED_TRACE(label);
    EXPECT_EQ(detect_source_agent_name(), c.agent);
  }
}
