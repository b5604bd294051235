/*
 * Registers the `setup` subcommand, which connects this machine to a project by proving that the
 * project answers before its id is stored. The callback loads the settings, insists on an API key,
 * settles on a project id from the argument or a prompt, and fetches the project's memories as the
 * proof. The settings are written only after that fetch succeeds, so a failed run leaves the
 * earlier project in place. The id stays a Json value throughout, because it may be a number or a
 * text.
 */
#include "cli/commands.hpp"
#include "cli/memory_target.hpp"
#include "host/config/settings.hpp"
#include "host/protocol/http_client.hpp"
#include "host/terminal.hpp"

#include <fmt/format.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zelkor_precommit::cli {

namespace {

namespace term = zelkor_precommit::terminal;
namespace http = zelkor_precommit::protocol::http_client;
using term::Stream;

constexpr std::string_view NO_PROJECT_HINT = "Run `zelkor setup PROJECT`.";

// A project id as typed: a plain decimal number (no sign, no leading zero, at most 18 digits, so
// that it fits) is stored as an integer, anything else as the text it is.
Json typed_project_id(const std::string& text)
{
  // "42" becomes the integer 42, while "007" and a 19-digit number stay text. Leading zeros would
  // be lost in an integer, and the length limit keeps std::stoll from throwing out_of_range.
  const bool number = !text.empty() && text.size() <= 18 &&
                      text.find_first_not_of("0123456789") == std::string::npos &&
                      (text == "0" || text[0] != '0');
  return number ? Json(std::stoll(text)) : Json(text);
}

// A text id is shown without the quotes that dump() would add; printable() is applied because the
// result goes straight to the terminal.
std::string shown(const Json& project_id)
{
  return term::printable(project_id.is_string() ? project_id.get<std::string>() : project_id.dump());
}

// The project to connect: the argument, else the answer to a question on a terminal, whose
// default is the project already connected.
Json chosen_project(const std::optional<std::string>& argument, const config::Settings& settings)
{
  if (argument) {
    return typed_project_id(*argument);
  }
  const Json& current = settings.project_id();
  const std::string question = current.is_null() ? "Project id:" : "Project id [" + shown(current) + "]:";
  const std::optional<std::string> answer = term::ask(question);
  if (!answer) {
    throw std::runtime_error("No project given. " + std::string(NO_PROJECT_HINT));
  }
  // Pressing Enter keeps the connected project with its stored type. With no project connected,
  // the empty answer goes on as text and is left to check_project_id.
  return answer->empty() && !current.is_null() ? current : typed_project_id(*answer);
}

void run_setup(const std::optional<std::string>& argument)
{
  const config::Settings settings = config::Settings::load();
  // The key first, so that nobody types a project only to learn that nothing can be checked.
  const std::string api_key = required_api_key(settings);
  const Json project_id = chosen_project(argument, settings);
  check_project_id(project_id, NO_PROJECT_HINT);

  std::size_t memories = 0;
  try {
    // Declared inside the try block so that it is in force during the fetch and gone before the
    // settings are saved.
    const http::RequestDeadline deadline(SERVICE_CHECK_TIME);
    memories = http::fetch_memories(project_id, api_key, service_url(settings)).size();
  } catch (const http::ApiError& e) {
    term::print_styled(
      Stream::err, fmt::format("✗ Project {} does not answer: {}", shown(project_id), e.what()), term::red);
    const long status = e.status();
    term::print_line(Stream::err,
                     status == 401 || status == 403
                       ? "  The service refused the key for this project: check that your account can open "
                         "it, or run `zelkor auth login`. Nothing was saved."
                     : status == 404 ? "  Check the project id. Nothing was saved."
                                     : "  Nothing was saved; try again once the service answers.");
    // Control must not come back from this call: the save below would then run and make "Nothing
    // was saved" untrue.
    term::exit_command(1);
  }

  // Copies the loaded settings with only project_id replaced, so saving does not drop the others.
  settings.model_copy({ .project_id = project_id }).save();
  term::print_line(
    Stream::out,
    fmt::format(
      "  ✓ Project {} answers ({} {}).", shown(project_id), memories, memories == 1 ? "memory" : "memories"));
  term::print_line(Stream::out,
                   "  ✓ project_id saved to " +
                     term::styled(Stream::out, config::get_config_file().string(), term::cyan));
  term::print_line(Stream::out, "");
  term::print_line(Stream::out, "  Run `zelkor status` to check the rest.");
}

} // namespace

void add_setup_command(CLI::App& root)
{
  // The option writes into this value at parse time and the callback reads it later, both after
  // this function has returned; the shared pointer held by the callback keeps it alive.
  auto project = std::make_shared<std::optional<std::string>>();
  CLI::App* setup = root.add_subcommand(
    "setup",
    "Connect this machine to a project.\n\n"
    "Checks that the project answers with your key, then saves it as project_id in the settings. "
    "Without PROJECT, the project is asked for when standard input is a terminal. Nothing is saved "
    "when the service refuses the key, does not know the project or does not answer within 5 "
    "seconds.");
  setup->add_option("PROJECT", *project, "The project's id.");
  setup->callback([project] { run_setup(*project); });
}

} // namespace zelkor_precommit::cli
