/*
 * Groups commits by hash, date, author, agent, model or session and adds up their tokens, calls,
 * skills, tools and cost. build_view drives the work: it derives a key for a commit or for one of
 * its rows, finds or creates the group with that key, and feeds it through ViewSums. Counting a
 * commit and adding its rows are separate steps, because a commit may spread over several groups
 * or put several rows into one. The report's totals are summed alongside the groups, not from
 * them.
 */
#include "cli/report_views.hpp"

#include "agents/entire/scan/transcript.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fmt/format.h>
#include <map>
#include <stdexcept>

namespace zelkor_precommit::cli {

namespace {

using agents::base::saturating_add;
using agents::base::TokenCounts;

void add_counts(TokenCounts& sum, const TokenCounts& more)
{
  sum.input = saturating_add(sum.input, more.input);
  sum.output = saturating_add(sum.output, more.output);
  sum.cache_read = saturating_add(sum.cache_read, more.cache_read);
  sum.cache_creation = saturating_add(sum.cache_creation, more.cache_creation);
  sum.input_uncached = saturating_add(sum.input_uncached, more.input_uncached);
}

// The calendar day of `seconds` in `zone`.
std::chrono::year_month_day calendar_day(std::int64_t seconds, Zone zone)
{
  // gmtime_r and localtime_r return null when the year does not fit the result; such a time falls
  // back to 1970-01-01 instead of failing the report.
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  const bool ok =
    zone == Zone::utc ? gmtime_r(&time, &parts) != nullptr : localtime_r(&time, &parts) != nullptr;
  if (!ok) {
    return std::chrono::year_month_day{ std::chrono::year{ 1970 },
                                        std::chrono::January,
                                        std::chrono::day{ 1 } };
  }
  // std::tm counts years from 1900 and months from 0.
  return std::chrono::year_month_day{ std::chrono::year{ parts.tm_year + 1900 },
                                      std::chrono::month{ static_cast<unsigned>(parts.tm_mon + 1) },
                                      std::chrono::day{ static_cast<unsigned>(parts.tm_mday) } };
}

// Example: 2027-01-01 is a Friday, four days after its Monday, so its Thursday is 2026-12-31. That
// is 364 days after 2026-01-01, and 364 / 7 + 1 gives "2026-W53".
std::string iso_week(const std::chrono::year_month_day& date)
{
  using namespace std::chrono;
  const sys_days day{ date };
  // ISO weeks begin on Monday; the week belongs to the year of its Thursday.
  const unsigned from_monday = (weekday{ day }.iso_encoding() - 1);
  const sys_days thursday = day - days{ from_monday } + days{ 3 };
  const year week_year = year_month_day{ thursday }.year();
  const sys_days first_day{ week_year / January / 1 };
  const auto week = (thursday - first_day).count() / 7 + 1;
  return fmt::format("{:04}-W{:02}", static_cast<int>(week_year), week);
}

// Only the three views that split a commit by rows have a row key; another view would get "".
std::string row_key(const ViewRow& row, GroupBy by)
{
  switch (by) {
    case GroupBy::agent:
      return row.agent;
    case GroupBy::model:
      return row.model;
    case GroupBy::session:
      return row.session_id;
    default:
      break;
  }
  return {};
}

// Anything but the commit and author views is treated as a date view, so the row-splitting views
// must not come here.
std::string commit_key(const ViewCommit& commit, GroupBy by, Zone zone)
{
  if (by == GroupBy::commit) {
    return commit.commit;
  }
  if (by == GroupBy::author) {
    return commit.author_email.value_or("");
  }
  return commit.author_time ? date_key(*commit.author_time, by, zone) : std::string();
}

} // namespace

// The order must match GroupBy's enumerators: parse_group_by casts a position in this list to the
// enum, and group_by_name indexes the list by the enum's value.
const std::vector<std::string>& group_by_names()
{
  static const std::vector<std::string> names = { "commit", "day",   "week",  "month",
                                                  "author", "agent", "model", "session" };
  return names;
}

GroupBy parse_group_by(std::string_view name)
{
  const auto& names = group_by_names();
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) {
    throw std::invalid_argument(fmt::format("no such view: {}", name));
  }
  return static_cast<GroupBy>(it - names.begin());
}

// The pointer stays valid because the list is static and never changed.
const char* group_by_name(GroupBy by)
{
  return group_by_names()[static_cast<std::size_t>(by)].c_str();
}

bool needs_author_date(GroupBy by)
{
  return by == GroupBy::day || by == GroupBy::week || by == GroupBy::month;
}

// Zero padding makes four-digit-year keys sort as text in date order, which build_view's sort
// relies on. A view other than week or month gets the full day.
std::string date_key(std::int64_t seconds, GroupBy by, Zone zone)
{
  const auto date = calendar_day(seconds, zone);
  const int year = static_cast<int>(date.year());
  const unsigned month = static_cast<unsigned>(date.month());
  if (by == GroupBy::week) {
    return iso_week(date);
  }
  if (by == GroupBy::month) {
    return fmt::format("{:04}-{:02}", year, month);
  }
  return fmt::format("{:04}-{:02}-{:02}", year, month, static_cast<unsigned>(date.day()));
}

void ViewSums::count_commit(const ViewCommit& commit)
{
  ++m_commits;
  m_overlaps += commit.overlaps ? 1 : 0;
  m_differs = m_differs || commit.differs;
}

// Adds a row's figures only; the caller must call count_commit once for the commit the row came
// from.
void ViewSums::add(const ViewRow& row, const pricing::PriceTable& prices)
{
  add_counts(m_tokens, row.tokens);
  m_api_call_count = saturating_add(m_api_call_count, row.api_call_count);
  // The sum stays unset until a row carries sub-agent tokens, so own_json can leave the key out
  // rather than print zeros.
  if (row.subagent_tokens) {
    if (!m_subagent_tokens) {
      m_subagent_tokens.emplace();
    }
    add_counts(*m_subagent_tokens, *row.subagent_tokens);
  }
  for (const auto& skill : row.skills_used) {
    m_skills.add(skill);
  }
  if (row.tool_breakdown.is_object()) {
    for (const auto& item : row.tool_breakdown.items()) {
      const std::int64_t calls = agents::base::safe_int(item.value());
      m_breakdown.add(item.key(), calls);
      // Kept apart from the breakdown, so the total still covers every call when own_json caps the
      // histogram.
      m_tool_calls = saturating_add(m_tool_calls, calls);
    }
  }
  // Keeps distinct models in the order they were first seen.
  if (std::find(m_models.begin(), m_models.end(), row.model) == m_models.end()) {
    m_models.push_back(row.model);
  }
  // Cost is worked out per row, while the row's model is known; the summed tokens mix models and
  // could not be priced later.
  m_cost.add(pricing::cost_of({ .model = row.model,
                                .tokens = row.tokens,
                                .cache_creation_1h = row.cache_creation_1h,
                                .subagent_tokens = row.subagent_tokens,
                                .subagent_model = row.subagent_model },
                              prices));
}

Json ViewSums::own_json() const
{
  Json own = Json::object();
  own["tokens"] = agents::base::to_json(m_tokens);
  own["api_call_count"] = m_api_call_count;
  if (m_subagent_tokens) {
    own["subagent_tokens"] = agents::base::to_json(*m_subagent_tokens);
  }
  own["skills_used"] = m_skills.names();
  // zelkor's own skills, as a record names them.
  Json zelkor_skills = Json::array();
  for (const std::string& skill : m_skills.names()) {
    if (skill.starts_with(agents::entire::detail::ZELKOR_SKILL_PREFIX)) {
      zelkor_skills.push_back(skill);
    }
  }
  own["zelkor_tool_usage"] =
    zelkor_skills.empty() ? Json::object() : Json{ { "skills", std::move(zelkor_skills) } };
  own["tool_breakdown"] = agents::entire::_cap_histogram(m_breakdown);
  pricing::add_cost_json(m_cost, own);
  return own;
}

ViewSums commit_sums(const ViewCommit& commit, const pricing::PriceTable& prices)
{
  ViewSums sums;
  sums.count_commit(commit);
  for (const ViewRow& row : commit.rows) {
    sums.add(row, prices);
  }
  return sums;
}

ReportView build_view(const std::vector<ViewCommit>& commits,
                      GroupBy by,
                      Zone zone,
                      const pricing::PriceTable& prices)
{
  ReportView view;
  view.by = by;
  const bool split = by == GroupBy::agent || by == GroupBy::model || by == GroupBy::session;
  std::map<std::string, std::size_t, std::less<>> index;
  // Groups are found by position because push_back may move them. For the same reason, the
  // returned reference holds only until the next call.
  const auto group_of = [&](const std::string& key) -> ViewGroup& {
    const auto [it, added] = index.try_emplace(key, view.groups.size());
    if (added) {
      view.groups.push_back({ .key = key });
    }
    return view.groups[it->second];
  };
  for (const ViewCommit& commit : commits) {
    view.totals.count_commit(commit);
    for (const ViewRow& row : commit.rows) {
      view.totals.add(row, prices);
    }
    if (!split) {
      // Each commit gets its own group here, with no key lookup, so the given order is kept.
      if (by == GroupBy::commit) {
        view.groups.push_back(
          { .key = commit.commit, .commit = &commit, .sums = commit_sums(commit, prices) });
        continue;
      }
      ViewGroup& group = group_of(commit_key(commit, by, zone));
      group.sums.count_commit(commit);
      for (const ViewRow& row : commit.rows) {
        group.sums.add(row, prices);
      }
      continue;
    }
    // Keys this commit was already counted under. With rows for models A, B and A, group A gets
    // two rows but one commit and B gets one of each, so the groups' commit counts add up to 2
    // while the totals say 1. A commit without rows joins no group here, yet counts in the totals.
    std::vector<std::string> counted;
    for (const ViewRow& row : commit.rows) {
      const std::string key = row_key(row, by);
      ViewGroup& group = group_of(key);
      if (std::find(counted.begin(), counted.end(), key) == counted.end()) {
        counted.push_back(key);
        group.sums.count_commit(commit);
      }
      group.sums.add(row, prices);
    }
  }
  // Sorting makes the positions in the index stale, so it must come after the last lookup. The ""
  // group ends up last in date views and first in the others.
  if (by != GroupBy::commit) {
    const bool dates = needs_author_date(by);
    std::stable_sort(view.groups.begin(), view.groups.end(), [dates](const ViewGroup& a, const ViewGroup& b) {
      return dates ? a.key > b.key : a.key < b.key;
    });
  }
  return view;
}

} // namespace zelkor_precommit::cli
