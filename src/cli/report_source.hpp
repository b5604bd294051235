#pragma once

// The one seam between the Entire reader's commits and the report's views.

#include "agents/entire/entire_adapter.hpp"
#include "cli/report_views.hpp"

namespace zelkor_precommit::cli {

// The view of one commit the reader gave: its hash, subject, checkpoints, record and author, and
// one row per row of its own share.
ViewCommit view_commit(agents::entire::CommitTelemetry&& commit);

} // namespace zelkor_precommit::cli
