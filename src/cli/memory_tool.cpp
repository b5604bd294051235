/*
 * Defines the MCP tool `add_memory`: its description for clients and the function that runs a
 * call. The function reads the JSON arguments through small typed readers, resolves the target
 * from the settings and returns the answer of save_memory. Bad arguments are reported by throwing
 * std::invalid_argument. The names and defaults in the schema are repeated by hand in add_memory,
 * so the two have to be changed together.
 */
#include "cli/memory_tool.hpp"

#include "cli/memory_target.hpp"
#include "host/config/settings.hpp"
#include "services/memory_writer/memory_writer.hpp"

#include <stdexcept>

namespace zelkor_precommit::mcp {

namespace memory_writer = services::memory_writer;

namespace {

// The category list is built from VALID_MEMORY_CATEGORIES, so a category added there shows up
// here. The readers below check JSON types only and do not compare a category with this list.
Json input_schema()
{
  Json categories = Json::array();
  for (const std::string_view category : memory_writer::VALID_MEMORY_CATEGORIES) {
    categories.push_back(category);
  }
  Json properties = Json::object();
  properties["name"] = { { "type", "string" },
                         { "description",
                           "Short name of the memory; its key is derived from it unless key is given." } };
  properties["content"] = { { "type", "string" }, { "description", "The memory's text." } };
  properties["category"] = { { "type", "string" },
                             { "enum", categories },
                             { "default", "project" },
                             { "description", "What kind of memory this is." } };
  properties["description"] = { { "type", "string" }, { "description", "Optional one-line description." } };
  // The double braces around the item type matter: with one pair fewer, the JSON library would
  // build the array ["type", "string"] instead of an object.
  properties["tags"] = { { "type", "array" },
                         { "items", { { "type", "string" } } },
                         { "description", "Optional tags." } };
  properties["key"] = { { "type", "string" },
                        { "description",
                          "Explicit key, used verbatim; derived from name when absent or empty." } };
  properties["force"] = { { "type", "boolean" },
                          { "default", false },
                          { "description", "Overwrite a memory already stored under the key." } };
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = { "name", "content" };
  return schema;
}

Json output_schema()
{
  Json schema = Json::object();
  schema["type"] = "object";
  // The service resolves the key and may answer it in any form: promise no type, so a client
  // that validates results against the schema never rejects a write that happened.
  schema["properties"] = {
    { "key", { { "description", "The key the memory is stored under, as the service resolved it." } } }
  };
  return schema;
}

// Member `name` of the arguments; null counts as absent.
const Json* argument(const Json& arguments, std::string_view name)
{
  const Json* value = find_member(arguments, name);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// An absent or null argument gives nullopt, and a value of another type is refused instead of
// converted, so a name of 42 throws. An empty string counts as a value.
std::optional<std::string> optional_text(const Json& arguments, std::string_view name)
{
  const Json* value = argument(arguments, name);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    throw std::invalid_argument("Argument '" + std::string(name) + "' must be a string.");
  }
  return value->get<std::string>();
}

// Only absence and null are refused here; an empty string passes through.
std::string required_text(const Json& arguments, std::string_view name)
{
  std::optional<std::string> value = optional_text(arguments, name);
  if (!value) {
    throw std::invalid_argument("Missing required argument '" + std::string(name) + "'.");
  }
  // *value is not a plain local variable, so without std::move the string would be copied.
  return std::move(*value);
}

// One wrong element refuses the whole list: ["ops", 3] throws instead of storing the memory
// without a tag. An empty array comes back as an empty vector, not as nullopt.
std::optional<std::vector<std::string>> optional_tags(const Json& arguments)
{
  const Json* value = argument(arguments, "tags");
  if (value == nullptr) {
    return std::nullopt;
  }
  // Builds the exception without throwing it, so that both checks share one message.
  const auto refuse = [] { return std::invalid_argument("Argument 'tags' must be an array of strings."); };
  if (!value->is_array()) {
    throw refuse();
  }
  std::vector<std::string> tags;
  for (const Json& tag : *value) {
    if (!tag.is_string()) {
      throw refuse();
    }
    tags.push_back(tag.get<std::string>());
  }
  return tags;
}

// Absent and null mean false. The text "true" is refused, so an overwrite needs a real JSON
// boolean.
bool optional_flag(const Json& arguments, std::string_view name)
{
  const Json* value = argument(arguments, name);
  if (value == nullptr) {
    return false;
  }
  if (!value->is_boolean()) {
    throw std::invalid_argument("Argument '" + std::string(name) + "' must be a boolean.");
  }
  return value->get<bool>();
}

// The arguments are read before the settings, so a malformed call is reported as such even without
// a login. The initializers run in the order written: with both name and content missing, the
// message is about name.
Json add_memory(const Json& arguments)
{
  // Everything else the agent sends, its own provenance fields included, is ignored.
  memory_writer::SaveMemoryOptions options{
    .name = required_text(arguments, "name"),
    .content = required_text(arguments, "content"),
    .source_tool = std::string(MCP_SOURCE_TOOL),
    .category = optional_text(arguments, "category").value_or("project"),
    .description = optional_text(arguments, "description"),
    .tags = optional_tags(arguments),
    .key = optional_text(arguments, "key"),
    .force = optional_flag(arguments, "force"),
  };
  // The tool has no project argument, so the hint points to the settings file.
  const std::string hint = "Set project_id in " + config::get_config_file().string() +
                           " (zelkor memory add takes --project instead).";
  // Settings::load runs for each call, not once at server start.
  const cli::MemoryTarget target = cli::resolve_memory_target(std::nullopt, hint);
  return memory_writer::save_memory(target.project_id, target.api_key, target.api_url, options);
}

} // namespace

// Pairs the definition with the function that handles a call.
Tool add_memory_tool()
{
  Json definition = Json::object();
  definition["name"] = "add_memory";
  definition["title"] = "Add memory";
  definition["description"] =
    "Store one memory (a named piece of text with a category) for the current zelkor project. "
    "Fails when a memory with the same key exists, unless force is true.";
  definition["inputSchema"] = input_schema();
  definition["outputSchema"] = output_schema();
  return { std::move(definition), &add_memory };
}

} // namespace zelkor_precommit::mcp
