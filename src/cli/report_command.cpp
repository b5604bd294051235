/*
 * Registers the `report` subcommand and runs it. The callback settles the options first, then lets
 * the adapter walk the range and hand over commit after commit to `take`, which prints a JSON line
 * at once or keeps a slimmed copy. When the walk is over it throws if the range could not be read,
 * reports unreadable checkpoints, builds the view from the kept commits and prints it in the
 * chosen format. The order matters: a bad option must end the run before output starts, and totals
 * need all the commits.
 */
#include "agents/entire/entire_adapter.hpp"
#include "cli/commands.hpp"
#include "cli/report_options.hpp"
#include "cli/report_output.hpp"
#include "cli/report_source.hpp"
#include "cli/report_table.hpp"
#include "cli/report_views.hpp"
#include "cli/telemetry_notice.hpp"
#include "host/agents/base.hpp"
#include "host/pricing/price_table.hpp"
#include "host/terminal.hpp"

#include <fmt/format.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelkor_precommit::cli {

namespace {

namespace term = zelkor_precommit::terminal;
using agents::entire::CommitTelemetry;
using agents::entire::EntireAdapter;
using agents::entire::RangeReport;

// Fewer commits than this are read before a progress line would be seen.
constexpr std::size_t k_progress_from = 10;

// Words the error for a range that could not be read. The last three causes give an empty text,
// since this function has no message for them.
std::string failure_notice(const RangeReport& report,
                           const std::string& range,
                           const std::filesystem::path& repo)
{
  const std::string dir = term::printable(repo.string());
  switch (report.cause) {
    case RangeReport::Cause::git_missing:
    case RangeReport::Cause::not_a_repository: {
      // Said as `zelkor telemetry` says it.
      agents::entire::ReadReport read;
      // absence_notice takes the report of a single read, so one is made that carries nothing but
      // the cause.
      read.cause = report.cause;
      return absence_notice(read, "agent telemetry", range, repo);
    }
    case RangeReport::Cause::unknown_revision:
      // No git command to try: the range may read as one of git's options.
      return fmt::format(
        "git cannot list {} in {}: name a commit or a range that git log takes", term::printable(range), dir);
    case RangeReport::Cause::git_timed_out:
      return fmt::format(
        "git did not answer in time in {}, so the report is not complete: check that no other "
        "git process holds the repository, then try again",
        dir);
    case RangeReport::Cause::read:
    case RangeReport::Cause::no_trailer:
    case RangeReport::Cause::checkpoint_missing:
      break;
  }
  return {};
}

void print_out(const std::string& line)
{
  term::print_line(term::Stream::out, line);
}

// Text that ends with a line break, written as it stands.
void print_text(std::string text)
{
  // print_line adds the line break again, so one is taken off. The text must not be empty; both
  // the CSV and the Markdown begin with a heading line even without commits. For CSV this removes
  // the "\n" of the final "\r\n" and leaves the "\r" in place.
  text.pop_back();
  print_out(text);
}

std::string dump(const Json& value)
{
  // An indent of -1 keeps the value on one line, as JSON Lines needs. Commit data may hold bytes
  // that are not UTF-8; the replace handler substitutes them, where the default handler would
  // throw in the middle of the output.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

void add_report_command(CLI::App& root)
{
  // Parsing and the callback happen after this function has returned. The callback's copy of the
  // pointer keeps the fields alive that the options below write into.
  auto options = std::make_shared<ReportOptions>();
  CLI::App* cmd = root.add_subcommand(
    "report", "Show the coding agents' telemetry of every commit of a range, and its totals.");
  cmd
    ->add_option(
      "range", options->range, "The revision range, as git log takes it (default HEAD: the current branch).")
    ->type_name("RANGE");
  cmd->add_option("--repo", options->repo, "The repository's folder (default: the current directory).")
    ->type_name("DIR");
  cmd->add_flag(
    "--json",
    options->json,
    "Print JSON Lines (--format json): an object a commit or group, newest first, then the totals.");
  add_report_view_options(*cmd, *options);
  // Lets options of the parent command be given after `report` as well.
  cmd->fallthrough();
  cmd->callback([options] {
    // A bad price file or option ends the command before anything is read.
    const ReportSettings settings = report_settings(*options);
    const auto root_dir = repository_folder(options->repo);
    std::vector<ViewCommit> commits;
    term::ProgressLine progress;
    // Groups other than single commits are complete only after the last commit, so they cannot be
    // printed as they come.
    const bool streamed = settings.format == ReportFormat::json && settings.by == GroupBy::commit;
    const auto take = [&](CommitTelemetry&& commit) {
      ViewCommit view = view_commit(std::move(commit));
      if (streamed) {
        // Each line as soon as it is read: a long range shows (and pipes) its first commits at once.
        const ViewGroup group{ .key = view.commit,
                               .commit = &view,
                               .sums = commit_sums(view, settings.prices.table) };
        progress.clear();
        // The group points at the local view, so it has to be printed before the telemetry is
        // dropped and the view is moved away below.
        print_out(dump(view_line(group)));
      }
      // Only JSON Lines by commit show the record, and they were printed as it came.
      view.telemetry = Json();
      commits.push_back(std::move(view));
    };
    const auto show_progress = [&](std::size_t read, std::size_t named) {
      if (named >= k_progress_from && settings.shows_progress()) {
        progress.show(fmt::format("Reading checkpoints: {} of {} commits", read, named), read == named);
      }
    };
    // Both callbacks run during this call and capture locals by reference. An empty since or until
    // can only mean that the option was not given, because report_settings refuses an empty date.
    const RangeReport report = EntireAdapter().get_telemetry_for_range(
      options->range,
      root_dir,
      take,
      show_progress,
      { .since = options->since.value_or(""), .until = options->until.value_or("") });
    progress.clear();
    if (report.cause != RangeReport::Cause::read) {
      throw std::runtime_error(failure_notice(report, options->range, root_dir));
    }
    print_unreadable(report);
    // Commits that name a checkpoint but never reached `take`. With 12 checkpointed, 9 taken and 2
    // listed as missing, 3 are unusable and 1 is unread. The comparison below keeps the unsigned
    // difference from wrapping when more are missing than unusable.
    const std::size_t unusable = report.checkpointed - commits.size();
    std::size_t missing = 0;
    for (const auto& commit : report.unreadable) {
      missing += commit.cause == "missing" ? 1 : 0;
    }
    // Commits whose checkpoints are here but hold nothing that can be read.
    const std::size_t unread = unusable > missing ? unusable - missing : 0;
    if (unread > 0) {
      term::print_line(term::Stream::err,
                       fmt::format("{} {} of the range name{} checkpoints that are not readable here "
                                   "(zelkor telemetry COMMIT says why)",
                                   unread,
                                   unread == 1 ? "commit" : "commits",
                                   unread == 1 ? "s" : ""));
    }
    // Groups refer to their commits by pointer, so the commits have to stay in place until the
    // view is printed.
    const ReportView view = build_view(commits, settings.by, settings.zone, settings.prices.table);
    if (settings.format == ReportFormat::json) {
      if (!streamed) {
        for (const ViewGroup& group : view.groups) {
          print_out(dump(view_line(group)));
        }
      }
      // Printed even for a range without telemetry, so JSON output ends with a totals line either
      // way.
      print_out(dump(totals_line(view, unreadable_json(report.unreadable))));
      return;
    }
    const ViewContext context{ options->range, report.commits, pricing::describe_prices(settings.prices) };
    // Handled before the test for no commits: a program that reads CSV then gets the header alone,
    // not a sentence.
    if (settings.format == ReportFormat::csv) {
      print_text(view_csv(view));
      return;
    }
    if (commits.empty()) {
      const std::string range = term::printable(options->range);
      if (report.commits == 0) {
        print_out(fmt::format("No agent telemetry in {}: it holds no commits", range));
      } else {
        print_out(fmt::format("No agent telemetry in {}: none of its {} commits names an Entire checkpoint{}",
                              range,
                              report.commits,
                              report.checkpointed > 0 ? " that is readable here" : ""));
      }
      return;
    }
    if (settings.format == ReportFormat::markdown) {
      print_text(view_markdown(view, context));
      return;
    }
    print_view_table(view, context);
  });
}

} // namespace zelkor_precommit::cli
