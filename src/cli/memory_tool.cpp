/*
 * Defines the memory tools of the MCP server: the JSON schemas an agent sees and the handlers that
 * run when it calls one. A handler reads its arguments through the small typed readers, which
 * throw std::invalid_argument on a wrong type, then resolves the target from the settings and
 * calls the memory writer's functions. The read handlers fetch the list of memories first and then
 * page, search or look up a key in memory. Nothing is kept between calls, so a later page is
 * fetched anew. Schemas and handlers name their arguments separately and have to be changed
 * together.
 */
#include "cli/memory_tool.hpp"

#include "cli/memory_target.hpp"
#include "host/config/settings.hpp"
#include "services/memory_writer/memory_reader.hpp"
#include "services/memory_writer/memory_writer.hpp"

#include <stdexcept>

namespace zelkor_precommit::mcp {

namespace memory_writer = services::memory_writer;

namespace {

// A category argument: one of the valid categories, with `fallback` as its default when given.
Json category_property(const char* description, const char* fallback = nullptr)
{
  Json categories = Json::array();
  for (const std::string_view category : memory_writer::VALID_MEMORY_CATEGORIES) {
    categories.push_back(category);
  }
  Json property = { { "type", "string" }, { "enum", std::move(categories) } };
  // Without a fallback the schema states no default. The read tools rely on that: there a missing
  // category means no filter, not "project".
  if (fallback != nullptr) {
    property["default"] = fallback;
  }
  property["description"] = description;
  return property;
}

// Describes what add_memory reads. The defaults stated here, "project" for category and false for
// force, are applied again in the handler, because a schema default does not fill in a missing
// argument by itself.
Json input_schema()
{
  Json properties = Json::object();
  properties["name"] = { { "type", "string" },
                         { "description",
                           "Short name of the memory; its key is derived from it unless key is given." } };
  properties["content"] = { { "type", "string" }, { "description", "The memory's text." } };
  properties["category"] = category_property("What kind of memory this is.", "project");
  properties["description"] = { { "type", "string" }, { "description", "Optional one-line description." } };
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
  // Neither element is a pair, so the braces build the array ["name", "content"] and not an
  // object.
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

// An empty string counts as given: "" comes back as an engaged optional, while an absent or null
// member gives nullopt. So value_or in add_memory replaces a missing category but not an empty
// one.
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

// Adds just the presence check to optional_text, so a required argument may still be the empty
// string.
std::string required_text(const Json& arguments, std::string_view name)
{
  std::optional<std::string> value = optional_text(arguments, name);
  if (!value) {
    throw std::invalid_argument("Missing required argument '" + std::string(name) + "'.");
  }
  return std::move(*value);
}

// Absent and empty stay apart: no member gives nullopt, [] gives an engaged, empty vector. A
// single element that is not a string refuses the whole list, so tags are not dropped silently.
std::optional<std::vector<std::string>> optional_tags(const Json& arguments, std::string_view name = "tags")
{
  const Json* value = argument(arguments, name);
  if (value == nullptr) {
    return std::nullopt;
  }
  // Builds the exception without throwing it, so that both checks below share one message.
  const auto refuse = [&] {
    return std::invalid_argument("Argument '" + std::string(name) + "' must be an array of strings.");
  };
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

// Absence reads as false, which for force means that an existing memory is not overwritten unless
// the agent asks for it.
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

// A count of 1 to `max`, else `fallback` when absent.
std::size_t optional_count(const Json& arguments,
                           std::string_view name,
                           std::size_t fallback,
                           std::size_t max)
{
  const Json* value = argument(arguments, name);
  if (value == nullptr) {
    return fallback;
  }
  // The type test comes first, so 2.5 or "3" is refused before a number is read. The range is
  // compared as a signed value: -1 read straight into std::size_t would turn into a huge count. 0
  // is refused too, while 1 and max are accepted.
  if (!value->is_number_integer() || value->get<long long>() < 1 ||
      value->get<long long>() > static_cast<long long>(max)) {
    throw std::invalid_argument("Argument '" + std::string(name) + "' must be an integer from 1 to " +
                                std::to_string(max) + ".");
  }
  return value->get<std::size_t>();
}

// Passes no project, so the settings' project_id decides and an agent cannot choose another one
// through its arguments. The handlers call this on each run, which means the settings are loaded
// at the call and not when the tools are built.
cli::MemoryTarget memory_target()
{
  const std::string hint = "Set project_id in " + config::get_config_file().string() +
                           " (zelkor memory add takes --project instead).";
  return cli::resolve_memory_target(std::nullopt, hint);
}

// Collects the arguments into the writer's options and returns the write result unchanged. The
// initialisers run in the order written, so with both name and content missing the error names
// name.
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
  // Resolved after the arguments were read: a malformed call fails on its arguments before the
  // settings are loaded.
  const cli::MemoryTarget target = memory_target();
  return memory_writer::save_memory(target.project_id, target.api_key, target.api_url, options);
}

// States the same bounds that optional_count checks in the handlers, 1 to PAGE_ITEMS. The fallback
// given here has to equal the one the handler passes.
Json limit_property(std::size_t fallback)
{
  return { { "type", "integer" },
           { "minimum", 1 },
           { "maximum", memory_writer::PAGE_ITEMS },
           { "default", fallback },
           { "description", "At most this many results." } };
}

// Shared by the schema in read_memory_tools and by search_memories, so the default an agent reads
// is the one applied.
constexpr std::size_t SEARCH_LIMIT = 10;

// Gets the memories that match the filter, or with the default filter those of the whole project,
// as a vector the caller owns. The three read handlers go through here, so a missing login or
// project fails alike in them.
std::vector<Json> fetch(const memory_writer::MemoryFilter& filter = {})
{
  const cli::MemoryTarget target = memory_target();
  return memory_writer::list_memories(target.project_id, target.api_key, target.api_url, filter);
}

// Reads all its arguments before fetching, so a wrong type costs no request. The result holds the
// page, the total and, when there is more, the cursor to pass back.
Json list_memories(const Json& arguments)
{
  memory_writer::MemoryFilter filter{ .category = optional_text(arguments, "category") };
  // One tag as the schema says, or several as an agent may well send them.
  if (const Json* tag = argument(arguments, "tag"); tag != nullptr && tag->is_array()) {
    // The argument is known to be a non-null array here, so optional_tags returns a value or
    // throws. An empty array leaves the filter without tags.
    filter.tags = optional_tags(arguments, "tag").value_or(std::vector<std::string>());
  } else if (auto one = optional_text(arguments, "tag")) {
    filter.tags.push_back(std::move(*one));
  }
  const std::size_t limit =
    optional_count(arguments, "limit", memory_writer::PAGE_ITEMS, memory_writer::PAGE_ITEMS);
  const std::optional<std::string> cursor = optional_text(arguments, "cursor");
  const std::vector<Json> memories = fetch(filter);
  memory_writer::Page page = memory_writer::page_of(memories, cursor, limit);
  Json result = Json::object();
  // Counts what the filter let through, before paging: with 7 matching memories and a limit of 5,
  // total is 7 although the page holds fewer.
  result["total"] = memories.size();
  result["memories"] = std::move(page.items);
  // The member is left out on the last page, so an agent knows by its absence that there is
  // nothing more to ask for.
  if (page.next_cursor) {
    result["next_cursor"] = *page.next_cursor;
  }
  return result;
}

Json search_memories(const Json& arguments)
{
  const std::string query = required_text(arguments, "query");
  // required_text lets an empty string through, so a query without search terms is refused here,
  // before the service is asked.
  if (!memory_writer::has_search_terms(query)) {
    throw std::invalid_argument("Argument 'query' holds no word to search for.");
  }
  const std::size_t limit = optional_count(arguments, "limit", SEARCH_LIMIT, memory_writer::PAGE_ITEMS);
  const std::vector<Json> memories = fetch({ .category = optional_text(arguments, "category") });
  // Filled in by search_page through its last argument, so it may be put into the result only
  // after that call.
  std::size_t more = 0;
  Json result = Json::object();
  result["results"] = memory_writer::search_page(memories, query, limit, more);
  result["more"] = more;
  return result;
}

// Looks the key up in the fetched list instead of asking for one memory. That way the error for an
// unknown key can be worded from the keys that do exist.
Json get_memory(const Json& arguments)
{
  const std::string key = required_text(arguments, "key");
  const std::vector<Json> memories = fetch();
  const Json* memory = memory_writer::find_memory(memories, key);
  if (memory == nullptr) {
    throw std::runtime_error(memory_writer::unknown_key_message(memories, key));
  }
  // Returns a copy, so the result does not depend on the local vector that ends with this call.
  return *memory;
}

Json read_only()
{
  return { { "readOnlyHint", true }, { "idempotentHint", true }, { "openWorldHint", false } };
}

// Leaves "required" out when no argument is required, as for list_memories.
Json object_schema(Json properties, Json required = Json::array())
{
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!required.empty()) {
    schema["required"] = std::move(required);
  }
  return schema;
}

// Joins a definition to its handler and marks it read-only. The handler is a plain function
// pointer and carries no state of its own: what it needs comes from the arguments and the
// settings.
Tool read_tool(const char* name,
               const char* title,
               const char* description,
               Json schema,
               Json (*call)(const Json&))
{
  Json definition = Json::object();
  definition["name"] = name;
  definition["title"] = title;
  definition["description"] = description;
  definition["inputSchema"] = std::move(schema);
  definition["annotations"] = read_only();
  return { std::move(definition), call };
}

} // namespace

// Builds the definitions anew at each call. A property added here has no effect until the handler
// reads an argument of the same name, and the name in each definition has to match the one
// memory_instructions tells agents to call.
std::vector<Tool> read_memory_tools()
{
  Json list_properties = Json::object();
  list_properties["category"] = category_property("Only memories of this category.");
  list_properties["tag"] = { { "type", "string" }, { "description", "Only memories with this tag." } };
  list_properties["limit"] = limit_property(memory_writer::PAGE_ITEMS);
  list_properties["cursor"] = {
    { "type", "string" }, { "description", "The next_cursor of the previous page, to get the next one." }
  };

  Json search_properties = Json::object();
  search_properties["query"] = { { "type", "string" },
                                 { "description",
                                   "Words to look for; text in double quotes matches as a phrase. Case and "
                                   "accents are ignored." } };
  search_properties["category"] = category_property("Only memories of this category.");
  search_properties["limit"] = limit_property(SEARCH_LIMIT);

  Json get_properties = Json::object();
  get_properties["key"] = {
    { "type", "string" }, { "description", "The memory's key, as list_memories or search_memories gave it." }
  };

  std::vector<Tool> tools;
  tools.push_back(read_tool(
    "list_memories",
    "List memories",
    "List this project's memories, newest first, a page at a time (key, name, category, description "
    "and the start of the content); filter by category or tag and pass next_cursor back for the "
    "next page. Call it to see what kinds of knowledge the project holds.",
    object_schema(std::move(list_properties)),
    &list_memories));
  tools.push_back(
    read_tool("search_memories",
              "Search memories",
              "Search this project's memories by words or quoted phrases, best match first, each with the "
              "matching words in context. Call it before starting work on a topic, to learn what the "
              "project already knows about it.",
              object_schema(std::move(search_properties), { "query" }),
              &search_memories));
  tools.push_back(read_tool("get_memory",
                            "Get memory",
                            "Read one memory whole (its content and metadata) by its key. Call it when a "
                            "list or search result looks relevant and its preview is not enough.",
                            object_schema(std::move(get_properties), { "key" }),
                            &get_memory));
  return tools;
}

std::string memory_instructions()
{
  return "This server holds the current zelkor project's memories: notes that people and coding agents "
         "stored for the project. Before starting work on a topic, call search_memories with a few words "
         "of it; list_memories browses them by category or tag, a page at a time; get_memory reads one "
         "whole by its key; add_memory stores something the next session should know.";
}

// Unlike the read tools this one carries no annotations, since it writes and read_only() would be
// untrue of it. It is also the one tool here that declares an output schema.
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
