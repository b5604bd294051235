#pragma once

// compute_snapshot_delta for snapshots parsed in place, for the command's path; a header of its
// own so that the component's main header needs no simdjson.

#include "host/json_document.hpp"
#include "utils/snapshot_delta/snapshot_delta.hpp"

namespace zelkor_precommit::utils::snapshot_delta {

// The delta of two parsed documents, exactly compute_snapshot_delta of their Json values (the
// same delta, the same TypeError), read in place: only what the delta holds is copied.
Json compute_snapshot_delta(const JsonDocument& old_state, const JsonDocument& new_state);

} // namespace zelkor_precommit::utils::snapshot_delta
