#pragma once

// The options of `zelkor report` and what they settle before anything is read.

#include "cli/report_output.hpp"
#include "cli/report_views.hpp"
#include "host/pricing/price_table.hpp"

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace zelkor_precommit::cli {

struct ReportOptions
{
  std::string range = "HEAD";
  std::string repo = ".";
  bool json = false;
  std::string by = "commit";
  std::optional<std::string> format;
  // git's date forms, for git log's --since and --until (committer date).
  std::optional<std::string> since;
  std::optional<std::string> until;
  bool utc = false;
  std::optional<std::string> prices;
};

// Adds --by, --since, --until, --utc, --format and --prices to `cmd`, into `options`.
void add_report_view_options(CLI::App& cmd, ReportOptions& options);

struct ReportSettings
{
  GroupBy by = GroupBy::commit;
  ReportFormat format = ReportFormat::table;
  Zone zone = Zone::local;
  pricing::RunPrices prices;

  // Markdown and CSV are read by programs: no progress line.
  bool shows_progress() const { return format == ReportFormat::table || format == ReportFormat::json; }
};

// The options checked and the prices loaded. Throws UsageError for options that contradict each
// other or a date git cannot take, std::runtime_error for a price file that cannot be used or a
// view this reader cannot give.
ReportSettings report_settings(const ReportOptions& options);

// The help's closing lines about prices: the built-in table's date, and the file added.
std::string prices_help_text();

} // namespace zelkor_precommit::cli
