/*
 * Runs the shared diff over views of both document roots; the returned delta owns its data and
 * needs neither document afterwards.
 */
#include "utils/snapshot_delta/document_delta.hpp"

#include "utils/snapshot_delta/diff.hpp"
#include "utils/snapshot_delta/document_view.hpp"

namespace zelkor_precommit::utils::snapshot_delta {

Json compute_snapshot_delta(const JsonDocument& old_state, const JsonDocument& new_state)
{
  return snapshot_delta_of(DocumentView(old_state.root()), DocumentView(new_state.root()));
}

} // namespace zelkor_precommit::utils::snapshot_delta
