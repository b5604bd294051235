/*
 * Sets up the `memory` command group and carries out `memory add`. CLI11 parses into a shared
 * MemoryAddArgs; the callback then resolves the project and key, takes the content from the
 * argument or standard input, checks the texts for UTF-8 and passes them to save_memory(), whose
 * JSON reply is printed. Failures leave as exceptions, which main() turns into a message and exit
 * status 1.
 */
#include "cli/commands.hpp"
#include "cli/memory_target.hpp"
#include "foundation/file.hpp"
#include "foundation/utf8.hpp"
#include "host/config/settings.hpp"
#include "host/terminal.hpp"
#include "services/memory_writer/memory_writer.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zelkor_precommit::cli {

namespace {

namespace memory_writer = services::memory_writer;

constexpr std::string_view CLI_SOURCE_TOOL = "zelkor-cli";

// Far beyond any memory; a file piped in by mistake ends with a clear error, not exhausted memory.
constexpr std::size_t MAX_STDIN_CONTENT_BYTES = std::size_t{ 64 } << 20;

// Filled during the parse and read by the callback. An empty optional means that the option was
// not given, which differs from one given as an empty string.
struct MemoryAddArgs
{
  std::string name;
  std::optional<std::string> content;
  std::string category = "project";
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::optional<std::string> key;
  bool force = false;
  std::optional<std::string> project;
};

// The service takes JSON text, which has to be UTF-8: a clear refusal beats a failure deep in
// the request.
void require_utf8(std::string_view text, std::string_view what)
{
  if (!foundation::is_valid_utf8(text)) {
    throw std::runtime_error(std::string(what) + " is not valid UTF-8 text.");
  }
}

std::string read_standard_input()
{
  // The prompt appears just when a person is typing, and on the error stream, so that standard
  // output carries the JSON result alone.
  if (isatty(STDIN_FILENO) == 1) {
    terminal::print_line(terminal::Stream::err,
                         "Reading the memory's content from standard input (end it with Ctrl+D).");
  }
  try {
    return foundation::read_all(STDIN_FILENO, MAX_STDIN_CONTENT_BYTES);
  } catch (const std::system_error& e) {
    // EFBIG is taken as the sign that the input passed the limit; the shift turns the byte count
    // back into 64 for the message.
    if (e.code().value() == EFBIG) {
      throw std::runtime_error("The memory's content on standard input is larger than " +
                               std::to_string(MAX_STDIN_CONTENT_BYTES >> 20) + " MiB.");
    }
    throw std::runtime_error(std::string("Could not read the memory's content from standard input: ") +
                             std::strerror(e.code().value()));
  }
}

void run_memory_add(const MemoryAddArgs& args)
{
  // Login and project come first, so that nobody types a memory only to learn it cannot be sent.
  const std::string hint =
    "Pass --project ID or set project_id in " + config::get_config_file().string() + ".";
  const MemoryTarget target = resolve_memory_target(args.project, hint);

  // A missing CONTENT and "-" both read standard input, while an explicit empty argument is used
  // as it stands.
  std::string content = !args.content || *args.content == "-" ? read_standard_input() : *args.content;
  require_utf8(args.name, "NAME");
  require_utf8(content, "CONTENT");
  require_utf8(args.category, "--category");
  if (args.description) {
    require_utf8(*args.description, "--description");
  }
  for (const std::string& tag : args.tags) {
    require_utf8(tag, "--tag");
  }
  if (args.key) {
    require_utf8(*args.key, "--key");
  }

  // No --tag at all is passed on as an absent value, not as an empty list.
  memory_writer::SaveMemoryOptions options{
    .name = args.name,
    .content = std::move(content),
    .source_tool = std::string(CLI_SOURCE_TOOL),
    .category = args.category,
    .description = args.description,
    .tags = args.tags.empty() ? std::nullopt : std::optional(args.tags),
    .key = args.key,
    .force = args.force,
  };
  const Json result = memory_writer::save_memory(target.project_id, target.api_key, target.api_url, options);
  terminal::print_line(terminal::Stream::out, result.dump());
}

} // namespace

void add_memory_group(CLI::App& root)
{
  CLI::App* memory = root.add_subcommand("memory", "Work with the project's memories.");
  // `zelkor memory` without a subcommand is a usage error.
  memory->require_subcommand(1);
  CLI::App* add = memory->add_subcommand("add", "Write one memory to the project.");

  // The options keep references to these fields and the parse runs after this function has
  // returned; the callback's copy of the pointer keeps them alive.
  auto args = std::make_shared<MemoryAddArgs>();
  add->add_option("NAME", args->name, "The memory's name; its key is derived from it unless --key is given.")
    ->required();
  add->add_option("CONTENT", args->content, "The memory's text; - or none reads standard input.");
  // The default shown in the help is read from the struct's current value, "project".
  add->add_option("--category", args->category, "One of user, feedback, project, reference.")
    ->capture_default_str();
  add->add_option("--description", args->description, "Optional one-line description.");
  // Without this, one --tag would go on taking the values after it: in `--tag ops Title` the NAME
  // would become a tag.
  add->add_option("--tag", args->tags, "A tag; repeat for more.")->allow_extra_args(false);
  add->add_option("--key", args->key, "Explicit key, used verbatim.");
  add->add_flag("--force", args->force, "Overwrite a memory already stored under the key.");
  add->add_option("--project", args->project, "Project id; defaults to the settings' project_id.");
  add->callback([args] { run_memory_add(*args); });
  add_memory_read_commands(*memory);
}

} // namespace zelkor_precommit::cli
