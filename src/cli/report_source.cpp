/*
 * Converts one commit from the Entire reader into the form the report's views group and add up,
 * moving strings and lists out of the reader's object instead of copying them.
 */
#include "cli/report_source.hpp"

#include "cli/report_table.hpp"

#include <utility>

namespace zelkor_precommit::cli {

// The argument is used up: the caller should not read its strings, lists or rows afterwards. The
// overlap and difference flags are worked out in the initializer, while the commit's own share and
// its record are still whole.
ViewCommit view_commit(agents::entire::CommitTelemetry&& commit)
{
  ViewCommit view{ .commit = std::move(commit.commit),
                   .subject = std::move(commit.subject),
                   .checkpoints = std::move(commit.checkpoints),
                   .telemetry = agents::base::to_json(commit.telemetry),
                   .author_email = std::move(commit.author_email),
                   .author_time = commit.author_time,
                   .author_utc_offset_minutes = commit.author_utc_offset_minutes,
                   .overlaps = commit.own.overlaps(),
                   .differs = differs_from_checkpoint(commit) };
  view.rows.reserve(commit.own.rows.size());
  // This loop has to stay after the initializer, since it empties the rows' strings, skills and
  // tool breakdowns.
  for (auto& row : commit.own.rows) {
    view.rows.push_back({ .agent = std::move(row.agent),
                          .model = std::move(row.model),
                          .session_id = std::move(row.session_id),
                          .tokens = row.tokens,
                          .cache_creation_1h = row.cache_creation_1h,
                          .api_call_count = row.api_call_count,
                          .subagent_tokens = row.subagent_tokens,
                          .subagent_model = std::move(row.subagent_model),
                          .skills_used = std::move(row.skills_used),
                          .tool_breakdown = std::move(row.tool_breakdown) });
  }
  return view;
}

} // namespace zelkor_precommit::cli
