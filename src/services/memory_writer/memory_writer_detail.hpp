#pragma once

#include "services/memory_writer/memory_writer.hpp"

#include <functional>

namespace zelkor_precommit::services::memory_writer::detail {

// The calls out of the component, replaceable so that tests can observe the order in which
// they happen.
struct Services
{
  std::function<std::vector<Json>(const Json&, const std::string&, const std::string&)> fetch_memories;
  std::function<std::optional<std::string>()> detect_source_agent_name;
  std::function<Json(const Json&, const std::string&, const std::string&, const Json&)> upload_memory;
};

// The host's HTTP client and agent registry.
Services default_services();

Json save_memory(const Services& services,
                 const Json& project_id,
                 const std::string& api_key,
                 const std::string& api_url,
                 const SaveMemoryOptions& options);

} // namespace zelkor_precommit::services::memory_writer::detail
