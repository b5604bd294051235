#include "agents/entire/entire_adapter.hpp"
#include "cli/commands.hpp"
#include "cli/telemetry_chart.hpp"
#include "cli/telemetry_cost.hpp"
#include "cli/telemetry_notice.hpp"
#include "host/agents/base.hpp"
#include "host/pricing/price_table.hpp"
#include "host/terminal.hpp"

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
using agents::entire::EntireAdapter;

// The initial values are the defaults: a field keeps its value when the command line does not set
// it.
struct CommitOptions
{
  std::string commit = "HEAD";
  std::string repo = ".";
  bool json = false;
};

void add_commit_options(CLI::App& cmd, CommitOptions& options)
{
  // The name has no dashes, which makes it a positional argument. CLI11 keeps a reference to each
  // field, so options must outlive the parse.
  cmd.add_option("commit", options.commit, "The commit (default HEAD).")->type_name("COMMIT");
  cmd.add_option("--repo", options.repo, "The repository's folder (default: the current directory).")
    ->type_name("DIR");
  // Root options such as --verbose may follow the command too.
  cmd.fallthrough();
}

void print_out(const std::string& line)
{
  term::print_line(term::Stream::out, line);
}

} // namespace

void add_telemetry_command(CLI::App& root)
{
  auto options = std::make_shared<CommitOptions>();
  CLI::App* cmd = root.add_subcommand("telemetry", "Show the coding agent's telemetry for a commit.");
  add_commit_options(*cmd, *options);
  cmd->add_flag("--json", options->json, "Print the telemetry record as one JSON object.");
  cmd->callback([options] {
    // The summary's cost needs the prices; a bad price file ends the command before any read.
    const auto prices = options->json ? std::nullopt : std::optional(pricing::load_run_prices(std::nullopt));
    const auto root_dir = repository_folder(options->repo);
    auto report = new_report();
    // The record is all --json prints: the own share is read only for the summary.
    agents::entire::OwnShare own;
    const auto telemetry = EntireAdapter().get_telemetry_for_commit(
      options->commit, root_dir, &report, options->json ? nullptr : &own);
    log_reads(report);
    if (!telemetry) {
      throw std::runtime_error(absence_notice(report, "agent telemetry", options->commit, root_dir));
    }
    if (const std::string partial =
          partly_missing_notice(report.missing_checkpoint_ids.size(), report.checkpoint_ids.size());
        !partial.empty()) {
      term::print_line(term::Stream::err, partial);
    }
    if (options->json) {
      print_out(agents::base::to_json(*telemetry).dump(-1, ' ', false, Json::error_handler_t::replace));
    } else {
      std::vector<pricing::PricingInput> rows;
      rows.reserve(own.rows.size());
      for (const auto& row : own.rows) {
        rows.push_back({ .model = row.model,
                         .tokens = row.tokens,
                         .cache_creation_1h = row.cache_creation_1h,
                         .subagent_tokens = row.subagent_tokens,
                         .subagent_model = row.subagent_model });
      }
      print_summary(*telemetry, options->commit, cost_text(rows, prices->table));
      if (const std::string earlier = earlier_work_line(own); !earlier.empty()) {
        print_out("");
        print_out(term::printable(earlier));
      }
    }
  });
}

void add_session_id_command(CLI::App& root)
{
  auto options = std::make_shared<CommitOptions>();
  CLI::App* cmd = root.add_subcommand("session-id", "Print the coding agent's session id for a commit.");
  add_commit_options(*cmd, *options);
  cmd->callback([options] {
    const auto root_dir = repository_folder(options->repo);
    auto report = new_report();
    const auto session_id =
      EntireAdapter().get_agent_session_id_for_commit(options->commit, root_dir, &report);
    log_reads(report);
    if (!session_id) {
      throw std::runtime_error(absence_notice(report, "agent session id", options->commit, root_dir));
    }
    // Scripts take the output as the id as it stands, so one that would show other than it is
    // (control or reordering characters) is refused rather than printed, cleaned or raw.
    if (!term::is_printable(*session_id)) {
      throw std::runtime_error(
        fmt::format("The agent session id of commit {} is not a valid id: \"{}\" holds "
                    "control or bidirectional formatting characters",
                    term::printable(options->commit),
                    term::printable(*session_id)));
    }
    print_out(*session_id);
  });
}

} // namespace zelkor_precommit::cli
