/*
 * Declares the options that shape a report and turns their raw texts into checked settings. The
 * parser writes into ReportOptions, and report_settings later reads them once, resolving the
 * format, the zone and the dates and loading the prices last. A contradiction or an impossible
 * date thus ends the command before the price file is opened.
 */
#include "cli/report_options.hpp"

#include "cli/usage_error.hpp"
#include "foundation/environment.hpp"
#include "host/terminal.hpp"

#include <fmt/format.h>
#include <stdexcept>

namespace zelkor_precommit::cli {

namespace {

// git reads any text as some date, so only what cannot be one is refused here: nothing at all,
// or control characters.
void check_date(const std::optional<std::string>& date, const char* option)
{
  if (!date) {
    return;
  }
  // The text is compared with its printable form, so any character that printing would alter
  // refuses it. The empty text needs its own test, as it equals its printable form.
  if (date->empty() || terminal::printable(*date) != *date) {
    throw UsageError(fmt::format("{} needs a date as git takes it (2026-03-01, \"2 weeks ago\")", option),
                     "zelkor report");
  }
}

} // namespace

std::string prices_help_text()
{
  // Read while the options are being registered, so the help names the file the environment adds
  // to this very run.
  const std::string added = foundation::env(pricing::PRICES_ENV);
  return fmt::format(
    "A price table (US dollars per token, in LiteLLM's field names) that adds to or replaces "
    "entries of the built-in table of {} for this run; ${} does the same, and --prices "
    "wins over it.{}",
    pricing::PriceTable::built_in_synced(),
    pricing::PRICES_ENV,
    added.empty() ? std::string()
                  : fmt::format(" Now added: {} (${}).", terminal::printable(added), pricing::PRICES_ENV));
}

// The parser keeps references to the fields of `options`, so the object must outlive the parsing
// and not move.
void add_report_view_options(CLI::App& cmd, ReportOptions& options)
{
  cmd
    .add_option("--by",
                options.by,
                "One row a commit (the default), or the sums by the author date's day, ISO week or month, by "
                "author e-mail, or by agent, model or session (a commit's share split by its sessions).")
    ->type_name("VIEW")
    ->check(CLI::IsMember(group_by_names()));
  cmd
    .add_option(
      "--since", options.since, "Only commits since this date, as git log --since takes it (committer date).")
    ->type_name("DATE");
  cmd
    .add_option(
      "--until", options.until, "Only commits until this date, as git log --until takes it (committer date).")
    ->type_name("DATE");
  cmd.add_flag("--utc", options.utc, "Days, weeks and months in UTC instead of the local time zone.");
  cmd
    .add_option("--format",
                options.format,
                "table (the default), json (as --json), markdown (for a pull request: no colour, no progress "
                "line) or csv (a header and a row a commit or group).")
    ->type_name("FORMAT")
    ->check(CLI::IsMember(report_format_names()));
  cmd.add_option("--prices", options.prices, prices_help_text())->type_name("FILE");
}

ReportSettings report_settings(const ReportOptions& options)
{
  ReportSettings settings;
  settings.by = parse_group_by(options.by);
  // --format decides when given. --json beside it is accepted if both say json, and `--json
  // --format csv` is refused rather than letting one win. With neither, the table default of
  // ReportSettings stays.
  if (options.format) {
    settings.format = parse_report_format(*options.format);
    if (options.json && settings.format != ReportFormat::json) {
      throw UsageError(fmt::format("--json and --format {} ask for two forms; give one", *options.format),
                       "zelkor report");
    }
  } else if (options.json) {
    settings.format = ReportFormat::json;
  }
  settings.zone = options.utc ? Zone::utc : Zone::local;
  check_date(options.since, "--since");
  check_date(options.until, "--until");
  settings.prices = pricing::load_run_prices(options.prices);
  return settings;
}

} // namespace zelkor_precommit::cli
