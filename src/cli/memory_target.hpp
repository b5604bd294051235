#pragma once

#include "host/config/settings.hpp"
#include "host/json.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::cli {

// The whole time that `zelkor status` and `zelkor setup` give the service to answer their checks,
// so that a hanging service costs seconds, not the client's connect and request time-outs.
inline constexpr std::chrono::seconds SERVICE_CHECK_TIME{ 5 };

// Where a memory write goes and with which key, from the user's settings.
struct MemoryTarget
{
  std::string api_url;
  std::string api_key;
  Json project_id; // integer or non-empty text
};

// The API key in effect for the run (ZELKOR_API_KEY, else the stored one). Throws
// std::runtime_error "Not logged in. Run `zelkor auth login` first." without one.
std::string required_api_key(const config::Settings& settings);

// Throws std::runtime_error unless `project_id` can name a project in a request: an integer, or
// a text that is neither empty, "." nor ".." (a path segment of its own, it must not climb out of
// the projects' path). `no_project_hint` ends the message for a missing one.
void check_project_id(const Json& project_id, std::string_view no_project_hint);

// The service's API base URL of the run, without a trailing "/" (the client appends paths).
std::string service_url(const config::Settings& settings);

// The target of a write to `project` (else the settings' project_id). Throws what
// required_api_key and check_project_id throw, one for an empty `project`, and SettingsError for
// an unreadable settings file.
MemoryTarget resolve_memory_target(const std::optional<std::string>& project,
                                   std::string_view no_project_hint);

} // namespace zelkor_precommit::cli
