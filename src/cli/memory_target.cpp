/*
 * Turns the user's settings, and optionally a project given by the caller, into the address, key
 * and project that a memory request needs. resolve_memory_target loads the settings, then runs the
 * key check, the project check and the URL clean-up in that order, and the first failure ends it
 * by exception.
 */
#include "cli/memory_target.hpp"

#include "foundation/text.hpp"

#include <stdexcept>

namespace zelkor_precommit::cli {

std::string required_api_key(const config::Settings& settings)
{
  const std::optional<std::string>& api_key = settings.api_key();
  if (!api_key || api_key->empty()) {
    throw std::runtime_error("Not logged in. Run `zelkor auth login` first.");
  }
  return *api_key;
}

void check_project_id(const Json& project_id, std::string_view no_project_hint)
{
  if (project_id.is_null() || (project_id.is_string() && project_id.get_ref<const std::string&>().empty())) {
    throw std::runtime_error("No project selected. " + std::string(no_project_hint));
  }
  if (project_id.is_string()) {
    const auto& text = project_id.get_ref<const std::string&>();
    if (text == "." || text == "..") {
      throw std::runtime_error("Invalid project id '" + text + "'.");
    }
  } else if (!project_id.is_number_integer()) {
    throw std::runtime_error("Invalid project_id in the settings file: it must be an integer or a text.");
  }
}

std::string service_url(const config::Settings& settings)
{
  return std::string(foundation::strip_trailing(settings.api_url(), '/'));
}

MemoryTarget resolve_memory_target(const std::optional<std::string>& project,
                                   std::string_view no_project_hint)
{
  const config::Settings settings = config::Settings::load();
  // The login is checked before the project, so a user who lacks both is told to log in first.
  std::string api_key = required_api_key(settings);
  if (project && project->empty()) {
    throw std::runtime_error("--project needs a project id, not an empty text.");
  }
  // A given project stays a text: "42" becomes the JSON string "42", while the settings may hold
  // the integer 42. Both pass check_project_id.
  Json project_id = project ? Json(*project) : settings.project_id();
  check_project_id(project_id, no_project_hint);
  return { service_url(settings), std::move(api_key), std::move(project_id) };
}

} // namespace zelkor_precommit::cli
