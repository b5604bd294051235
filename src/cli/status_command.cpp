/*
 * Runs a series of health checks and prints them as lines for people or as one JSON object for
 * scripts. Each check yields a Check holding a severity, a message and JSON fields, and both
 * printers work from the same list. The settings come first because the service checks use them;
 * the key result then decides whether the project is queried. Problems the checks expect are
 * recorded instead of ending the run, so that one fault does not hide the others. The exit status
 * is 1 when at least one check is an error, while warnings leave it at 0.
 */
#include "agents/entire/entire_adapter.hpp"
#include "cli/commands.hpp"
#include "cli/memory_target.hpp"
#include "host/agents/registry.hpp"
#include "host/config/settings.hpp"
#include "host/pricing/price_table.hpp"
#include "host/protocol/http_client.hpp"
#include "host/terminal.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelkor_precommit::cli {

namespace {

namespace term = zelkor_precommit::terminal;
namespace http = zelkor_precommit::protocol::http_client;
using agents::entire::EntireAdapter;
using config::ValueSource;

// The order matters: print_json uses the numeric value as an index into its table of status words.
enum class Mark
{
  ok,
  warning,
  error,
};

// One line of the screen: what was checked, how it went and what to do, and the same for
// scripts as the members of a JSON object.
struct Check
{
  const char* name;  // the member of the JSON object
  const char* title; // the line's label
  Mark mark = Mark::ok;
  std::string message;
  // Merged into the check's JSON member after "status" and "message", so a field with either name
  // would replace that value.
  Json fields = Json::object();
};

const char* source_name(ValueSource source)
{
  switch (source) {
    case ValueSource::environment:
      return "environment";
    case ValueSource::settings_file:
      return "settings";
    case ValueSource::default_value:
      return "default";
    case ValueSource::none:
      // Leaves the switch for the null pointer below. A caller that can meet this case has to
      // handle it before making a Json from the result.
      break;
  }
  return nullptr;
}

Json text_or_null(const std::optional<std::string>& text)
{
  return text ? Json(*text) : Json(nullptr);
}

// The settings file, read as every command reads it; the defaults (and the environment) when it
// cannot be read, so that the other checks still say what they can.
struct SettingsCheck
{
  Check check{ "settings", "Settings" };
  // Stays in place when loading throws, because the loaded settings are assigned only on success.
  config::Settings settings = config::Settings::defaults();
};

SettingsCheck check_settings()
{
  SettingsCheck result;
  Check& check = result.check;
  // Every field gets a value before anything can throw, so scripts find the same members after a
  // failure as after a success.
  check.fields = { { "file", nullptr }, { "exists", false }, { "error", nullptr } };
  try {
    const std::filesystem::path file = config::get_config_file();
    check.fields["file"] = file.string();
    std::error_code ec;
    // The error_code overload reports a failed lookup as "does not exist". The throwing one would
    // raise filesystem_error, which the handler below does not catch.
    const bool exists = std::filesystem::exists(file, ec);
    check.fields["exists"] = exists;
    // Comes after "file" and "exists" are recorded, so a file that cannot be parsed is still named
    // in the JSON output.
    result.settings = config::Settings::load();
    if (exists) {
      check.message = file.string();
    } else {
      // A missing file is only a warning: loading succeeded, and the key may come from the
      // environment.
      check.mark = Mark::warning;
      check.message = "no file at " + file.string() + " yet; `zelkor auth login` and `zelkor setup` write it";
    }
  } catch (const config::SettingsError& e) {
    check.mark = Mark::error;
    check.fields["error"] = e.what();
    check.message = std::string(e.what()) + "; fix the file, or move it away to start anew";
  }
  return result;
}

// The service, the key and the project, in that order: each needs the one before it.
struct ServiceChecks
{
  Check service{ "service", "Service" };
  Check key{ "api_key", "API key" };
  Check project{ "project", "Project" };
};

// Leaves the text unescaped, since it goes into a message that both printers share. print_lines
// applies printable() itself, and the JSON writer does its own escaping.
std::string project_text(const Json& project_id)
{
  return project_id.is_string() ? project_id.get<std::string>() : project_id.dump();
}

// Works from the cheapest test to the costliest: an id is present, its form is acceptable, the key
// works, and only then is a request made. The first test to fail decides the message.
void check_project(const config::Settings& settings, const std::string& api_key, bool key_works, Check& check)
{
  const Json& project_id = settings.project_id();
  check.fields["id"] = project_id;
  // Three states: null when the project was not asked, true when it answered, false when the
  // request failed.
  check.fields["answers"] = nullptr;
  if (project_id.is_null()) {
    check.mark = Mark::error;
    check.message = "none selected; run `zelkor setup PROJECT`";
    return;
  }
  try {
    check_project_id(project_id, "Run `zelkor setup PROJECT`.");
  } catch (const std::runtime_error& e) {
    check.mark = Mark::error;
    check.message = e.what();
    return;
  }
  const std::string shown = project_text(project_id);
  // A warning and not an error, as nothing is known about the project yet; the faulty key or
  // service has its own line.
  if (!key_works) {
    check.mark = Mark::warning;
    check.message = shown + "; not checked without a key that the service accepts";
    return;
  }
  try {
    const std::size_t count = http::fetch_memories(project_id, api_key, service_url(settings)).size();
    check.fields["answers"] = true;
    check.message = fmt::format("{} answers ({} {})", shown, count, count == 1 ? "memory" : "memories");
  } catch (const http::ApiError& e) {
    check.mark = Mark::error;
    check.fields["answers"] = false;
    const long status = e.status();
    check.message = fmt::format("{} does not answer: {}; {}",
                                shown,
                                e.what(),
                                status == 404                    ? "check the id, then `zelkor setup PROJECT`"
                                : status == 401 || status == 403 ? "check that your account can open it"
                                                                 : "try again once the service answers");
  }
}

ServiceChecks check_service(const config::Settings& settings)
{
  // Lives until the function returns and so covers both the key check and the memory fetch in
  // check_project. The two share one time budget: if the first uses 3 of 5 seconds, about 2 are
  // left for the second.
  const http::RequestDeadline deadline(SERVICE_CHECK_TIME);
  ServiceChecks checks;
  const std::string url = service_url(settings);
  const ValueSource url_source = settings.api_url_source();
  checks.service.fields["url"] = url;
  checks.service.fields["source"] = source_name(url_source);
  checks.service.fields["answers"] = nullptr;
  // Tells the user where the address came from when that is not the settings file, since editing
  // the file would not change a value set by the environment.
  const std::string where = url_source == ValueSource::environment
                              ? fmt::format(" (set by {} for this run)", config::API_URL_ENV)
                            : url_source == ValueSource::default_value ? " (the default)"
                                                                       : "";
  checks.service.message = url + where;

  const ValueSource key_source = settings.api_key_source();
  // Has only two wordings because it is not used when there is no key; that case builds its own
  // message below.
  const std::string key_from = key_source == ValueSource::environment
                                 ? fmt::format("from {}", config::API_KEY_ENV)
                                 : "stored in the settings file";
  checks.key.fields["source"] =
    key_source == ValueSource::none ? Json(nullptr) : Json(source_name(key_source));
  checks.key.fields["accepted"] = nullptr;
  checks.key.fields["account"] = nullptr;
  // Becomes true only on an accepted key, so a missing key, a refusal and a failed request all
  // keep check_project from sending its request.
  bool key_works = false;
  if (key_source == ValueSource::none) {
    // The missing key is the error; the service gets only a warning because its state is unknown,
    // and "answers" stays null.
    checks.service.mark = Mark::warning;
    checks.service.message += "; not contacted without an API key";
    checks.key.mark = Mark::error;
    checks.key.message =
      fmt::format("none; run `zelkor auth login` (or set {} for one run)", config::API_KEY_ENV);
  } else {
    try {
      // The dereference relies on the branch: a source other than none means that a key is
      // present.
      const http::KeyCheck verdict = http::check_api_key(*settings.api_key(), url);
      // Set before looking at the verdict, because a refusal also proves that the service is up.
      checks.service.fields["answers"] = true;
      checks.key.fields["accepted"] = verdict.accepted;
      checks.key.fields["account"] = text_or_null(verdict.account);
      if (verdict.accepted) {
        key_works = true;
        checks.key.message =
          key_from + ", accepted" + (verdict.account ? " for " + *verdict.account : std::string());
      } else {
        checks.key.mark = Mark::error;
        checks.key.message = fmt::format("{}, refused by the service: {}; {}",
                                         key_from,
                                         verdict.detail,
                                         key_source == ValueSource::environment
                                           ? fmt::format("set {} to a valid key", config::API_KEY_ENV)
                                           : std::string("run `zelkor auth login`"));
      }
    } catch (const http::ApiError& e) {
      // Status 0 means that no HTTP answer arrived, so the service is at fault and the key is
      // merely unchecked. With another status, for example 500, the service did answer and the
      // failure is put on the key's line.
      if (e.status() == 0) {
        checks.service.mark = Mark::error;
        checks.service.fields["answers"] = false;
        checks.service.message += fmt::format(" does not answer: {}", e.what());
        checks.key.mark = Mark::warning;
        checks.key.message = key_from + "; not checked, as the service does not answer";
      } else {
        checks.service.fields["answers"] = true;
        checks.key.mark = Mark::error;
        checks.key.message = fmt::format("{}; could not be checked: {}", key_from, e.what());
      }
    }
  }
  // Called even when the key failed, so that the project line and its fields are present. The
  // fallback for a missing key is not sent anywhere, as key_works is then false and check_project
  // returns before its request.
  check_project(settings, settings.api_key().value_or(""), key_works, checks.project);
  return checks;
}

// "12 of the last 100 commits name": how many of the commits looked at name a checkpoint.
std::string commits_naming(std::size_t naming, std::size_t commits)
{
  // With a single commit the count is left out, so callers must make sure that `naming` is above
  // zero; otherwise the sentence would claim a checkpoint that the commit does not name.
  if (commits == 1) {
    return "the last commit names";
  }
  // The verb follows `naming` and not `commits`: 1 of 100 gives "1 of the last 100 commits names".
  return fmt::format("{} of the last {} commits name{}", naming, commits, naming == 1 ? "s" : "");
}

// "3 of the last 100 commits name checkpoints that are not here".
std::string not_here(const agents::entire::RecentCheckpoints& recent)
{
  // Passes the missing count as the naming count. One missing out of one commit reads "the last
  // commit names a checkpoint that is not here".
  return commits_naming(recent.missing, recent.commits) +
         (recent.missing == 1 ? " a checkpoint that is not here" : " checkpoints that are not here");
}

// Looks for checkpoints from best to worst: local branch or refs, origin's copy only, none here
// although commits name some, and none at all. The last two are both errors but need different
// advice, fetching in one case and enabling in the other, and only the commit counts tell them
// apart.
Check check_checkpoints(const std::filesystem::path& repo)
{
  namespace entire = agents::entire;
  Check check{ "checkpoints", "Checkpoints" };
  check.fields["repository"] = repo.string();
  const auto storage = EntireAdapter::checkpoint_storage(repo);
  // Only the latest commits: enough to tell "never set up" from "not fetched", at a cost that
  // does not grow with the history.
  const auto listed = storage ? EntireAdapter::recent_checkpoints(repo) : std::nullopt;
  // Lets the branches below read counts without testing `listed` each time. The JSON fields test
  // `listed` itself, so counts that were not obtained appear as null and not as numbers.
  const entire::RecentCheckpoints recent = listed.value_or(entire::RecentCheckpoints{});
  const std::size_t naming = recent.naming;
  const std::size_t missing = recent.missing;
  const std::string dir = repo.string();
  const std::string fetch_advice =
    fmt::format("fetch every checkpoint with `{}`", entire::FETCH_ALL_CHECKPOINTS_COMMAND);
  std::string source = "none";
  if (!storage) {
    check.mark = Mark::error;
    check.message =
      fmt::format("{} is not a git repository git can use; run `zelkor status` inside one", dir);
  } else if (storage->branch || storage->refs) {
    // When both forms exist the source is "branch"; only the message mentions the refs as well.
    source = storage->branch ? "branch" : "refs";
    check.message = storage->branch && storage->refs
                      ? fmt::format("the branch {} and checkpoint refs in {}", entire::CHECKPOINT_BRANCH, dir)
                    : storage->branch
                      ? fmt::format("the branch {} in {}", entire::CHECKPOINT_BRANCH, dir)
                      : fmt::format("checkpoint refs ({}) in {}", entire::CHECKPOINT_REFS, dir);
    // Local storage can lag behind the commits, so what was found is still reported, with a
    // warning for the part that is absent.
    if (missing > 0) {
      check.mark = Mark::warning;
      check.message += fmt::format(
        "; {}: if origin has {}, {}", not_here(recent), missing == 1 ? "it" : "them", fetch_advice);
    }
  } else if (storage->remote_branch) {
    source = "remote";
    // Usable but possibly out of date, hence a warning. The full fetch is advised only if recent
    // commits name absent checkpoints; otherwise a plain fetch is suggested.
    check.mark = Mark::warning;
    check.message =
      fmt::format("only origin's copy of {} in {}: read as last fetched; ", entire::CHECKPOINT_BRANCH, dir) +
      (missing > 0 ? not_here(recent) + ": " + fetch_advice
                   : std::string("`git fetch origin` brings newer checkpoints"));
  } else if (naming > 0) {
    check.mark = Mark::error;
    check.message = fmt::format("none fetched into {}, while {} a checkpoint: {}",
                                dir,
                                commits_naming(naming, recent.commits),
                                fetch_advice);
  } else {
    check.mark = Mark::error;
    check.message = fmt::format(
      "none in {}: no branch {}, no checkpoint refs{}; set Entire up with `entire enable`",
      dir,
      entire::CHECKPOINT_BRANCH,
      recent.commits == 1  ? std::string(", and the last commit names none")
      : recent.commits > 1 ? fmt::format(", and none of the last {} commits names one", recent.commits)
                           : std::string());
  }
  // Null means that there is no usable repository, while "none" means a repository without
  // checkpoints.
  check.fields["source"] = storage ? Json(source) : Json(nullptr);
  check.fields["recent_commits"] = listed ? Json(recent.commits) : Json(nullptr);
  check.fields["recent_naming"] = listed ? Json(recent.naming) : Json(nullptr);
  check.fields["recent_missing"] = listed ? Json(recent.missing) : Json(nullptr);
  // Lets a script run the command as given, without having to extract it from the message.
  check.fields["fetch_command"] =
    missing > 0 ? Json(std::string(entire::FETCH_ALL_CHECKPOINTS_COMMAND)) : Json(nullptr);
  return check;
}

// The mark stays ok even when no agent is found, because the command can be run from an ordinary
// shell.
Check check_agent()
{
  Check check{ "agent", "Coding agent" };
  const std::optional<std::string> agent = agents::registry::detect_source_agent_name();
  check.fields["name"] = text_or_null(agent);
  check.message = agent ? *agent + ", detected from the environment"
                        : "none detected here; memories written from here name none";
  return check;
}

// The price table that `zelkor report` and `zelkor telemetry` would use here.
Check check_prices()
{
  Check check{ "prices", "Prices" };
  // "added" starts as null and keeps that value when no extra table is in use or when loading
  // fails.
  check.fields = { { "built_in", pricing::PriceTable::built_in_synced() }, { "added", nullptr } };
  try {
    const pricing::RunPrices prices = pricing::load_run_prices(std::nullopt);
    check.message = pricing::describe_prices(prices) + " (list prices, for estimates)";
    if (prices.added) {
      check.fields["added"] = prices.added->string();
    }
  } catch (const std::runtime_error& e) {
    check.mark = Mark::error;
    check.message = e.what();
  }
  return check;
}

void print_lines(const std::vector<Check>& checks)
{
  for (const Check& check : checks) {
    const char* symbol = check.mark == Mark::ok ? "✓" : check.mark == Mark::warning ? "⚠" : "✗";
    // Messages can hold text from the service, the settings or paths, so they are made printable
    // here, at the one point where they reach the terminal.
    const std::string line = fmt::format("  {} {}: {}", symbol, check.title, term::printable(check.message));
    term::print_styled(term::Stream::out,
                       line,
                       check.mark == Mark::ok        ? term::plain
                       : check.mark == Mark::warning ? term::yellow
                                                     : term::red);
  }
}

void print_json(const std::vector<Check>& checks, bool ok)
{
  Json out{ { "ok", ok } };
  for (const Check& check : checks) {
    static constexpr const char* STATUS[] = { "ok", "warning", "error" };
    Json member{ { "status", STATUS[static_cast<int>(check.mark)] }, { "message", check.message } };
    member.update(check.fields);
    // The names share one object with "ok", so each check needs a name of its own and none may be
    // called "ok".
    out[check.name] = std::move(member);
  }
  // An indent of -1 keeps the object on one line. Paths and service messages may contain invalid
  // UTF-8, on which dump() throws by default; the replace handler substitutes those bytes.
  term::print_line(term::Stream::out, out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void run_status(bool json)
{
  SettingsCheck settings = check_settings();
  // Must run before the list below is built, and uses the settings even if reading the file
  // failed, since they then hold the defaults.
  ServiceChecks service = check_service(settings.settings);
  std::error_code ec;
  // The order of this list is the order of the printed lines.
  const std::vector<Check> checks = {
    std::move(settings.check),
    std::move(service.service),
    std::move(service.key),
    std::move(service.project),
    check_checkpoints(std::filesystem::current_path(ec)),
    check_agent(),
    check_prices(),
  };
  const bool ok =
    std::none_of(checks.begin(), checks.end(), [](const Check& c) { return c.mark == Mark::error; });
  if (json) {
    print_json(checks, ok);
  } else {
    print_lines(checks);
  }
  // Comes after the printing, so the reasons for a failing status are visible.
  if (!ok) {
    term::exit_command(1);
  }
}

} // namespace

void add_status_command(CLI::App& root)
{
  // Shared with the callback, which runs after this function has returned.
  auto json = std::make_shared<bool>(false);
  CLI::App* status = root.add_subcommand(
    "status",
    "Show what works and what does not, and what to do about it.\n\n"
    "One line each: the settings file, the service address, the API key (never shown) and whether "
    "the service accepts it, the project and whether it answers, the checkpoints of the repository "
    "in the current folder (where its latest commits name checkpoints that are not here, the one "
    "command that fetches them all), and the coding agent detected. The service's checks take 5 "
    "seconds at most in all. Exits with status 0 when telemetry and memories can work, else 1.");
  status->add_flag("--json", *json, "Print the checks as one JSON object.");
  status->callback([json] { run_status(*json); });
}

} // namespace zelkor_precommit::cli
