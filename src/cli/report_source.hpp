#pragma once

// The one seam between the Entire reader's commits and the report's views.

#include "agents/entire/entire_adapter.hpp"
#include "cli/report_views.hpp"

namespace zelkor_precommit::cli {

// The view of one commit the reader gave: its hash, subject, checkpoints and record, and its
// rows.
ViewCommit view_commit(agents::entire::CommitTelemetry&& commit);

// True when the reader gives what view `by` groups on (the author's date and e-mail, each row's
// agent and session).
bool reader_gives(GroupBy by);

// True when the reader narrows the range by date (--since, --until).
bool reader_narrows_by_date();

} // namespace zelkor_precommit::cli
