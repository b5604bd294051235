#pragma once

// What a scan of transcripts found: tool calls counted by histogram key and the skills used,
// kept in order of first appearance so that the findings of sessions scanned apart merge into
// exactly what one pass over them in order would give.

#include "agents/entire/core/types.hpp"
#include "host/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zelkor_precommit::agents::entire {

namespace detail {

inline constexpr std::size_t HISTOGRAM_KEY_CAP = 50;

struct StringHash
{
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Distinct names in order of first appearance.
class OrderedNames
{
public:
  void add(std::string_view name);
  bool empty() const noexcept { return m_names.empty(); }
  const std::vector<std::string>& names() const noexcept { return m_names; }

private:
  std::vector<std::string> m_names;
  std::unordered_set<std::string, StringHash, std::equal_to<>> m_seen;
};

} // namespace detail

// A map from key to count in which a key takes its place at its first increment.
class Counter
{
public:
  void add(std::string_view key, std::int64_t count = 1);
  bool empty() const noexcept { return m_entries.empty(); }
  std::size_t size() const noexcept { return m_entries.size(); }
  const std::vector<std::pair<std::string, std::int64_t>>& entries() const noexcept { return m_entries; }

private:
  std::unordered_map<std::string, std::size_t, detail::StringHash, std::equal_to<>> m_index;
  std::vector<std::pair<std::string, std::int64_t>> m_entries;
};

// The counter as a JSON object: whole when it has at most HISTOGRAM_KEY_CAP keys, else its 50
// most common keys (count descending, ties in first-insertion order) with the rest folded into
// "other" (added to a kept tool named "other"). The values always sum to the counter's total.
Json _cap_histogram(const Counter& counter);

namespace detail {

struct ToolCalls
{
  Counter breakdown;          // histogram key -> calls, uncapped
  OrderedNames skills;        // every skill name
  OrderedNames zelkor_skills; // those beginning ZELKOR_SKILL_PREFIX

  // Adds what a scan of later lines found, as if those lines had followed these `times` times
  // over (a transcript that several sessions name, read once).
  void append(const ToolCalls& later, std::int64_t times = 1);

  // The summary: skills, {"skills": [...]} of the zelkor ones, the capped histogram.
  TranscriptSummary summary() const;
};

} // namespace detail

} // namespace zelkor_precommit::agents::entire
