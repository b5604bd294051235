#pragma once

// The test process's environment: changed for a scope, or described as changes for a child.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zelkor_test {

// Changes to an environment: a value sets the variable, absent removes it.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sets (or, with no value, removes) an environment variable for the life of the object, then
// restores what was there.
class ScopedEnv
{
public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name))
  {
    if (const char* old = std::getenv(m_name.c_str())) {
      m_old = old;
    }
    set(value);
  }
  ~ScopedEnv() { set(m_old); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  void set(const std::optional<std::string>& value) const
  {
    if (value) {
      ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }

  std::string m_name;
  std::optional<std::string> m_old;
};

// Applies `changes` to this process's environment for the life of the object, then restores
// every variable they touched.
class ScopedEnvironment
{
public:
  explicit ScopedEnvironment(const Environment& changes)
  {
    for (const auto& [name, value] : changes) {
      m_variables.push_back(std::make_unique<ScopedEnv>(name, value));
    }
  }
  ~ScopedEnvironment()
  {
    // Last change first, so that a variable named twice gets its first value back.
    while (!m_variables.empty()) {
      m_variables.pop_back();
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  std::vector<std::unique_ptr<ScopedEnv>> m_variables;
};

// This process's environment with `changes` applied, as "NAME=value" entries for a child.
inline std::vector<std::string> environment_with(const Environment& changes)
{
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    bool changed = false;
    for (const auto& change : changes) {
      changed = changed || change.first == name;
    }
    if (!changed) {
      entries.push_back(text);
    }
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      entries.push_back(name + "=" + *value);
    }
  }
  return entries;
}

// Removes every variable that names a coding agent, so that provenance does not depend on who
// runs the tests.
inline Environment agent_free_environment()
{
  Environment changes;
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

} // namespace zelkor_test
