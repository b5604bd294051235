#pragma once

#include "host/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::cli {

// Where a memory write goes and with which key, from the user's settings.
struct MemoryTarget
{
  std::string api_url;
  std::string api_key;
  Json project_id; // integer or non-empty text
};

// The target of a write to `project` (else the settings' project_id). Throws std::runtime_error
// "Not logged in. Run `zelkor auth login` first." without a stored key, one that ends with
// `no_project_hint` without a project, one naming the id for an empty, "." or ".." project id
// (a path segment of its own, it must not climb out of the projects' path); SettingsError for an
// unreadable settings file.
MemoryTarget resolve_memory_target(const std::optional<std::string>& project,
                                   std::string_view no_project_hint);

} // namespace zelkor_precommit::cli
