#pragma once

#include <optional>
#include <string>

namespace zelkor_precommit::agents::registry {

// The AI coding agent this process runs under, detected from its environment ("claude-code",
// "codex", "aider", "cursor", "gemini-cli"), or absent.
std::optional<std::string> detect_source_agent_name();

} // namespace zelkor_precommit::agents::registry
