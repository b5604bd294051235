/*
 * Fills the closing part of the help screens, which CLI11 calls the footer. A table pairs a
 * command's path with its example rows; one pass walks each path down from the root and sets the
 * footer of the command it ends at, and the root then gets a longer footer of its own. The
 * commands named in the table must already exist when the pass runs. man_page() reads the same
 * footers back, so the wording and the leading blanks here also shape the manual page.
 */
#include "cli/help_texts.hpp"

#include "host/config/settings.hpp"
#include "host/pricing/price_table.hpp"

#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

namespace zelkor_precommit::cli {

namespace {

// One command's entry: how to reach it from the root, and the rows that go under its "Examples:"
// heading.
struct Examples
{
  // Subcommand names from the root down, without the program's own name: { "memory", "add" }
  // stands for `zelkor memory add`.
  std::vector<std::string> path;
  // Points at a string literal, so nothing has to own or free it. Rows are parted by "\n" with
  // none after the last, and each begins with blanks, which makes paragraphs() in man_page.cpp
  // keep its layout instead of filling it.
  const char* lines; // "  COMMAND  what it does" rows
};

// The order of entries does not matter, since each path is walked afresh from the root. A second
// entry for the same path would replace the first one's footer, not add to it.
const std::vector<Examples> EXAMPLES = {
  { { "telemetry" },
    "  zelkor telemetry                 the agent's work behind the last commit\n"
    "  zelkor telemetry HEAD~3 --json   an earlier commit, as one JSON object" },
  { { "report" },
    "  zelkor report                    every commit of the current branch, and the totals\n"
    "  zelkor report main..HEAD --json  this branch's own commits, as JSON Lines\n"
    "  zelkor report origin/main..HEAD --format markdown\n"
    "                                   this branch's cost, to post on its pull request\n"
    "  zelkor report main..HEAD --by agent\n"
    "                                   which agent did this branch's work, and its cost\n"
    "  zelkor report --since \"2 weeks ago\" --by day\n"
    "                                   what each day cost\n"
    "  zelkor report --by model --format csv\n"
    "                                   the cost by model, for a spreadsheet" },
  { { "session-id" }, "  zelkor session-id a1b2c3d        the agent's own session id of a commit" },
  { { "state" }, "  zelkor state diff old.json new.json" },
  { { "state", "diff" },
    "  zelkor state diff old.json new.json\n"
    "  git show HEAD~1:.zelkorstate | zelkor state diff - .zelkorstate --exit-code" },
  { { "auth" }, "  zelkor auth login\n  zelkor auth logout" },
  { { "auth", "login" },
    "  zelkor auth login                log in, opening the browser\n"
    "  zelkor auth login --no-browser   over SSH: open the printed address on another device" },
  { { "auth", "logout" }, "  zelkor auth logout               forget the stored key" },
  { { "memory" },
    "  zelkor memory add \"Deploy steps\" \"Run make deploy.\"\n"
    "  zelkor memory search deploy" },
  { { "memory", "add" },
    "  zelkor memory add \"Deploy steps\" \"Run make deploy.\" --category reference --tag ops\n"
    "  git log -1 --format=%B | zelkor memory add \"Last change\"" },
  { { "memory", "list" },
    "  zelkor memory list                       every memory, newest first\n"
    "  zelkor memory list --category reference --tag ops --json" },
  { { "memory", "show" },
    "  zelkor memory show deploy-steps          its metadata and content\n"
    "  zelkor memory show deploy-steps > steps.md" },
  { { "memory", "search" },
    "  zelkor memory search deploy             best match first, the words in context\n"
    "  zelkor memory search \"release branch\" ci --limit 3" },
  { { "mcp" }, "  claude mcp add zelkor -- zelkor mcp   register it with a coding agent (see the README)" },
  { { "setup" },
    "  zelkor setup 42                  connect this machine to project 42\n"
    "  zelkor setup                     ask for the project" },
  { { "status" },
    "  zelkor status                    what works and what to do about the rest\n"
    "  zelkor status --json             the same for scripts" },
  { { "completion" },
    "  zelkor completion bash > ~/.local/share/bash-completion/completions/zelkor\n"
    "  zelkor completion fish > ~/.config/fish/completions/zelkor.fish" },
  { { "help" }, "  zelkor help auth login" },
};

// The variable names and the default address come from the constants of the config and pricing
// code, so a change there reaches the help by itself. The literal $ZELKOR_HOME in the settings
// heading does not follow HOME_ENV and has to be changed by hand.
std::string root_footer()
{
  // The placeholders are filled in order: four variable names, then the default address. The
  // blanks after a name are fixed, and the explanations start 17 characters after the indent:
  // NO_COLOR is 8 characters plus 9 blanks, and the first placeholder's 6 blanks suit a name of
  // 11. A literal brace in this text would have to be doubled for fmt.
  return fmt::format("Examples:\n"
                     "  zelkor auth login                log in through the browser\n"
                     "  zelkor setup 42                  connect this machine to project 42\n"
                     "  zelkor telemetry                 the agent's work behind the last commit\n"
                     "  zelkor status                    what works and what does not\n"
                     "\n"
                     "Environment:\n"
                     "  {}      the folder of config.yaml (default ~/.zelkor)\n"
                     "  {}   the service address for this run; never saved\n"
                     "  {}   the API key for this run, instead of the stored one; never saved or shown\n"
                     "  {}    a price table that adds to or replaces the built-in one for this run\n"
                     "  NO_COLOR         set: no colours\n"
                     "  BROWSER          the browser that `zelkor auth login` opens\n"
                     "\n"
                     "Settings ($ZELKOR_HOME/config.yaml):\n"
                     "  api_url          the service address (default {})\n"
                     "  api_key          the API key that `zelkor auth login` stores\n"
                     "  project_id       the project that `zelkor setup` connects (integer or text)\n"
                     "\n"
                     "`zelkor help COMMAND` or `zelkor COMMAND --help` shows the help of a command.",
                     config::HOME_ENV,
                     config::API_URL_ENV,
                     config::API_KEY_ENV,
                     pricing::PRICES_ENV,
                     config::DEFAULT_API_URL);
}

} // namespace

void add_help_texts(CLI::App& root)
{
  for (const Examples& examples : EXAMPLES) {
    // Back to the root for each entry; { "auth", "login" } then steps to auth and from there to
    // login.
    CLI::App* command = &root;
    for (const std::string& word : examples.path) {
      // Throws for a command renamed or removed, so that every test of the tree fails at once.
      command = command->get_subcommand(word);
    }
    // The heading is added here, so the table holds rows only.
    command->footer(std::string("Examples:\n") + examples.lines);
  }
  root.footer(root_footer());
}

} // namespace zelkor_precommit::cli
