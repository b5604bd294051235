// The options of `zelkor report` as the command line gives them, and what they settle before
// anything is read: the view, the form, the zone, the dates and the prices.

#include "cli/report_options.hpp"
#include "cli/usage_error.hpp"
#include "support/environment.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using cli::ReportFormat;
using cli::ReportOptions;

namespace {

// `line` parsed by a command that has the report's view options.
ReportOptions parsed_options(const std::string& line)
{
  CLI::App command("report");
  ReportOptions options;
  cli::add_report_view_options(command, options);
  command.parse(line, false);
  return options;
}

} // namespace

TEST(ReportOptions, WhatTheOptionsSettle)
{
  struct Case
  {
    std::string line;
    bool json = false;
    cli::GroupBy by;
    ReportFormat format;
    cli::Zone zone;
    bool progress;
  };
  const std::vector<Case> cases = {
    { "", false, cli::GroupBy::commit, ReportFormat::table, cli::Zone::local, true },
    { "", true, cli::GroupBy::commit, ReportFormat::json, cli::Zone::local, true },
    { "--format json", true, cli::GroupBy::commit, ReportFormat::json, cli::Zone::local, true },
    { "--by week --utc", false, cli::GroupBy::week, ReportFormat::table, cli::Zone::utc, true },
    { "--by model --format csv", false, cli::GroupBy::model, ReportFormat::csv, cli::Zone::local, false },
    { "--format markdown --by session --since 2026-03-01 --until \"2 weeks ago\"",
      false,
      cli::GroupBy::session,
      ReportFormat::markdown,
      cli::Zone::local,
      false },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + (c.json ? " (--json)" : ""));
    ReportOptions options = parsed_options(c.line);
    options.json = c.json;
    const cli::ReportSettings settings = cli::report_settings(options);
    EXPECT_EQ(settings.by, c.by);
    EXPECT_EQ(settings.format, c.format);
    EXPECT_EQ(settings.zone, c.zone);
    EXPECT_EQ(settings.shows_progress(), c.progress);
    EXPECT_FALSE(settings.prices.added);
  }
  const ReportOptions dated = parsed_options("--since 2026-03-01 --until \"2 weeks ago\"");
  EXPECT_EQ(dated.since, "2026-03-01");
  EXPECT_EQ(dated.until, "2 weeks ago");
}

TEST(ReportOptions, RefusedBeforeAnythingIsRead)
{
  // Values the command line itself refuses.
  for (const char* line : { "--by year", "--by", "--format xml", "--format JSON", "--since" }) {
    SCOPED_TRACE(line);
    EXPECT_THROW(parsed_options(line), CLI::ParseError);
  }
  // Options that contradict each other, and dates git cannot take.
  struct Case
  {
    std::string line;
    bool json;
    std::string message;
  };
  const std::string date_form = " needs a date as git takes it (2026-03-01, \"2 weeks ago\")";
  const std::vector<Case> cases = {
    { "--format csv", true, "--json and --format csv ask for two forms; give one" },
    { "--format table", true, "--json and --format table ask for two forms; give one" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ReportOptions options = parsed_options(c.line);
    options.json = c.json;
    EXPECT_THROW_MSG(cli::report_settings(options), cli::UsageError, c.message);
  }
  ReportOptions empty;
  empty.since = "";
  EXPECT_THROW_MSG(cli::report_settings(empty), cli::UsageError, "--since" + date_form);
  ReportOptions control;
  control.until = "yesterday\x1b[2J";
  EXPECT_THROW_MSG(cli::report_settings(control), cli::UsageError, "--until" + date_form);
}

TEST(ReportOptions, PricesFromTheOptionOrTheEnvironment)
{
  zelkor_test::TempDir dir;
  const auto file = dir.path() / "prices.json";
  zelkor_test::write_text(file, R"({"own-model": {"input_cost_per_token": 1e-06}})");
  zelkor_test::ScopedEnv no_env(pricing::PRICES_ENV, std::nullopt);
  ReportOptions options;
  options.prices = file.string();
  const cli::ReportSettings settings = cli::report_settings(options);
  EXPECT_EQ(settings.prices.added, file);
  EXPECT_NE(settings.prices.table.find("own-model"), nullptr);

  // A file that cannot be used ends the command as an error of its own, not a usage error.
  options.prices = (dir.path() / "missing.json").string();
  try {
    cli::report_settings(options);
    ADD_FAILURE() << "a missing price file was taken";
  } catch (const cli::UsageError& e) {
    ADD_FAILURE() << "a usage error: " << e.what();
  } catch (const std::runtime_error&) {
  }

  // The help names the file the environment adds, made safe for the terminal.
  EXPECT_EQ(cli::prices_help_text().find("Now added"), std::string::npos);
  const std::string odd = (dir.path() / "p\x1b[2J.json").string();
  zelkor_test::ScopedEnv env(pricing::PRICES_ENV, odd);
  const std::string help = cli::prices_help_text();
  EXPECT_NE(help.find(pricing::PriceTable::built_in_synced()), std::string::npos) << help;
  EXPECT_TRUE(help.ends_with(" Now added: " + (dir.path() / "p?[2J.json").string() + " ($ZELKOR_PRICES)."))
    << help;
}
