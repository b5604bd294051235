#include "agents/entire/scan/tool_calls.hpp"

#include "host/agents/base.hpp"

#include <algorithm>
#include <numeric>

namespace zelkor_precommit::agents::entire {

namespace detail {

void OrderedNames::add(std::string_view name)
{
  if (m_seen.find(name) == m_seen.end()) {
    m_names.emplace_back(name);
    m_seen.emplace(m_names.back());
  }
}

} // namespace detail

void Counter::add(std::string_view key, std::int64_t count)
{
  if (auto it = m_index.find(key); it != m_index.end()) {
    auto& value = m_entries[it->second].second;
    value = base::saturating_add(value, count);
    return;
  }
  m_entries.emplace_back(std::string(key), count);
  m_index.emplace(m_entries.back().first, m_entries.size() - 1);
}

Json _cap_histogram(const Counter& counter)
{
  const auto& entries = counter.entries();
  Json kept = Json::object();
  if (entries.size() <= detail::HISTOGRAM_KEY_CAP) {
    for (const auto& [key, count] : entries) {
      kept[key] = count;
    }
    return kept;
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{ 0 });
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].second > entries[b].second;
  });
  for (std::size_t i = 0; i < detail::HISTOGRAM_KEY_CAP; ++i) {
    const auto& [key, count] = entries[order[i]];
    kept[key] = count;
  }
  // The remainder is summed directly rather than as total minus kept, so that it stays exact
  // when the total itself would saturate.
  std::int64_t other = 0;
  for (std::size_t i = detail::HISTOGRAM_KEY_CAP; i < order.size(); ++i) {
    other = base::saturating_add(other, entries[order[i]].second);
  }
  if (other > 0) {
    const std::int64_t already = kept.contains("other") ? kept["other"].get<std::int64_t>() : 0;
    kept["other"] = base::saturating_add(already, other);
  }
  return kept;
}

namespace detail {

void ToolCalls::append(const ToolCalls& later, std::int64_t times)
{
  // Counts are positive, so adding them up with saturation gives the same whatever the grouping;
  // and the copies after the first bring no new key or name, so the order is the first's.
  for (const auto& [key, count] : later.breakdown.entries()) {
    breakdown.add(key, foundation::saturating_mul(count, times));
  }
  for (const auto& name : later.skills.names()) {
    skills.add(name);
  }
  for (const auto& name : later.zelkor_skills.names()) {
    zelkor_skills.add(name);
  }
}

TranscriptSummary ToolCalls::summary() const
{
  TranscriptSummary summary;
  summary.skills_used = skills.names();
  if (!zelkor_skills.empty()) {
    Json usage = Json::object();
    usage["skills"] = zelkor_skills.names();
    summary.zelkor_tool_usage = std::move(usage);
  }
  if (!breakdown.empty()) {
    summary.tool_breakdown = _cap_histogram(breakdown);
  }
  return summary;
}

} // namespace detail

} // namespace zelkor_precommit::agents::entire
