#include "cli/report_source.hpp"

#include <utility>

namespace zelkor_precommit::cli {

// The reader gives each commit's record whole, not yet the commit's own share by rows, nor its
// author: so the commit is one row made of its record, and the views that group on what the
// reader does not give are refused. Once CommitTelemetry carries `own` (OwnShare, its `rows` of
// RowShare) and the author's e-mail, time and offset, this conversion takes them: one ViewRow
// per RowShare (agent, model, session_id, tokens, cache_creation_1h, api_call_count,
// subagent_tokens, subagent_model, skills_used, tool_breakdown), the author fields as they are,
// and both functions below return true.
ViewCommit view_commit(agents::entire::CommitTelemetry&& commit)
{
  const auto& record = commit.telemetry;
  ViewRow row{ .model = record.model.value_or(""),
               .tokens = record.tokens,
               .api_call_count = record.api_call_count,
               .subagent_tokens = record.subagent_tokens,
               .skills_used = record.skills_used,
               .tool_breakdown = record.tool_breakdown };
  ViewCommit view{ .commit = std::move(commit.commit),
                   .subject = std::move(commit.subject),
                   .checkpoints = std::move(commit.checkpoints),
                   .telemetry = agents::base::to_json(record) };
  view.rows.push_back(std::move(row));
  return view;
}

bool reader_gives(GroupBy by)
{
  return by == GroupBy::commit || by == GroupBy::model;
}

bool reader_narrows_by_date()
{
  return false;
}

} // namespace zelkor_precommit::cli
