#pragma once

// `zelkor report --by ...`: each commit's own share of the agent work, split into its rows and
// added up by commit, date, author, agent, model or session, with list-price costs.

#include "agents/entire/scan/tool_calls.hpp"
#include "host/agents/base.hpp"
#include "host/json.hpp"
#include "host/pricing/cost.hpp"
#include "host/pricing/price_table.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::cli {

// One session of one checkpoint: the commit's own share of it. Text is as the data writes it
// ("" when absent).
struct ViewRow
{
  std::string agent;
  std::string model;
  std::string session_id;
  agents::base::TokenCounts tokens;
  std::int64_t cache_creation_1h = 0; // the 1-hour subset of tokens.cache_creation
  std::int64_t api_call_count = 0;
  std::optional<agents::base::TokenCounts> subagent_tokens;
  std::string subagent_model; // "": the sub-agents ran on `model`
  std::vector<std::string> skills_used;
  Json tool_breakdown = Json::object(); // tool -> calls, uncapped
};

// One commit of the range with telemetry, as the views read it.
struct ViewCommit
{
  std::string commit; // the full hash
  std::string subject;
  std::vector<std::string> checkpoints;
  Json telemetry = Json::object(); // the record, as `zelkor telemetry COMMIT --json` prints it
  std::optional<std::string> author_email;
  std::optional<std::int64_t> author_time; // Unix seconds
  int author_utc_offset_minutes = 0;       // the author's own zone, for the dates shown
  bool overlaps = false;                   // its checkpoints' figures included earlier work of its sessions
  bool differs = false;                    // its own share differs from its checkpoints' figures
  std::vector<ViewRow> rows;
};

enum class GroupBy
{
  commit,
  day,
  week,
  month,
  author,
  agent,
  model,
  session,
};

// The names `--by` takes, in GroupBy's order.
const std::vector<std::string>& group_by_names();
GroupBy parse_group_by(std::string_view name); // one of group_by_names()
const char* group_by_name(GroupBy by);

// Day, week and month keys need the commits' author dates.
bool needs_author_date(GroupBy by);

enum class Zone
{
  local, // the zone of this machine (TZ)
  utc,
};

// The key of Unix time `seconds` for a date view: "2026-03-06", the ISO week "2026-W10" (the
// week's Thursday decides its year), "2026-03".
std::string date_key(std::int64_t seconds, GroupBy by, Zone zone);

// What a group (or the whole report) adds up. Counts saturate.
class ViewSums
{
public:
  void add(const ViewRow& row, const pricing::PriceTable& prices);
  void count_commit(const ViewCommit& commit);

  std::size_t commits() const noexcept { return m_commits; }
  std::size_t overlaps() const noexcept { return m_overlaps; }
  // One of its commits' own shares differs from its checkpoints' figures.
  bool differs() const noexcept { return m_differs; }
  const agents::base::TokenCounts& tokens() const noexcept { return m_tokens; }
  std::int64_t api_call_count() const noexcept { return m_api_call_count; }
  std::int64_t tool_calls() const noexcept { return m_tool_calls; }
  const pricing::Cost& cost() const noexcept { return m_cost; }
  const std::vector<std::string>& models() const noexcept { return m_models; }

  // {"tokens", "api_call_count", "subagent_tokens" (when set), "skills_used",
  // "zelkor_tool_usage" ({"skills": [...]} of zelkor's own skills, else {}), "tool_breakdown"
  // (capped as a record's is), "cost_usd" (absent when nothing is priced), "unpriced" (when
  // something is not)}.
  Json own_json() const;

private:
  std::size_t m_commits = 0;
  std::size_t m_overlaps = 0;
  bool m_differs = false;
  agents::base::TokenCounts m_tokens;
  std::int64_t m_api_call_count = 0;
  std::optional<agents::base::TokenCounts> m_subagent_tokens;
  agents::entire::detail::OrderedNames m_skills;
  agents::entire::Counter m_breakdown;
  std::int64_t m_tool_calls = 0;
  pricing::Cost m_cost;
  std::vector<std::string> m_models;
};

struct ViewGroup
{
  std::string key;                    // the commit's hash, date, e-mail, agent, model or session id
  const ViewCommit* commit = nullptr; // the commit view's commit
  ViewSums sums;
};

struct ReportView
{
  GroupBy by = GroupBy::commit;
  // Commits as given (newest first); dates newest first; the other keys in ascending order.
  std::vector<ViewGroup> groups;
  ViewSums totals; // every row once, so the groups of any view add up to it
};

// The sums of one commit's rows, counted as one commit.
ViewSums commit_sums(const ViewCommit& commit, const pricing::PriceTable& prices);

// The view of `commits` grouped `by`; the groups point into `commits`, which must outlive it.
// A commit counts once in each group it adds to; the agent, model and session views split a
// commit by its rows. A commit without an author date (or e-mail) is grouped under "".
ReportView build_view(const std::vector<ViewCommit>& commits,
                      GroupBy by,
                      Zone zone,
                      const pricing::PriceTable& prices);

} // namespace zelkor_precommit::cli
