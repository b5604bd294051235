#include "host/agents/registry.hpp"

#include "foundation/environment.hpp"

#include <array>
#include <string_view>

extern char** environ;

namespace zelkor_precommit::agents::registry {

namespace {

// A variable counts as set when it is present with a non-empty value: an empty assignment is
// the usual way to switch a variable off without unsetting it.
bool is_env_set(const char* name)
{
  return !foundation::env(name).empty();
}

bool any_env_with_prefix_set(std::string_view prefix)
{
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view assignment(*entry);
    const auto equals = assignment.find('=');
    if (equals == std::string_view::npos || equals + 1 == assignment.size()) {
      continue;
    }
    if (assignment.substr(0, equals).starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

} // namespace

std::optional<std::string> detect_source_agent_name()
{
  // The first match in this fixed order wins when several agents' variables are present.
  if (is_env_set("CLAUDECODE")) {
    return "claude-code";
  }
  if (is_env_set("CODEX_SANDBOX") || is_env_set("CODEX_HOME")) {
    return "codex";
  }
  // AIDER_MODEL is one of the AIDER_ variables.
  if (any_env_with_prefix_set("AIDER_")) {
    return "aider";
  }
  if (is_env_set("CURSOR_AGENT")) {
    return "cursor";
  }
  if (is_env_set("GEMINI_CLI")) {
    return "gemini-cli";
  }
  return std::nullopt;
}

} // namespace zelkor_precommit::agents::registry
