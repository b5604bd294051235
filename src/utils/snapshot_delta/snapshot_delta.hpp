#pragma once

#include "host/json.hpp"

#include <stdexcept>

namespace zelkor_precommit::utils::snapshot_delta {

// The one failure of the state diff: an input whose shape cannot be compared (a "metadata" that
// is not an object, an added record that is not an object, an element that cannot be counted).
// The message names what was wrong and where: section, record key and field path.
class TypeError : public std::invalid_argument
{
public:
  using std::invalid_argument::invalid_argument;
};

// Delta between two state snapshots: changed "metadata" keys, then the added, removed and
// modified records of every record section in the host's order, then the changed entities of
// "data_model". A snapshot that is not an object stands for an empty one; identical snapshots
// give an empty object. The inputs are not changed; the result is a new value. Throws TypeError,
// and returns nothing, for an input it cannot compare.
Json compute_snapshot_delta(const Json& old_state, const Json& new_state);

// An absent snapshot is an empty one.
Json compute_snapshot_delta(const MaybeJson& old_state, const MaybeJson& new_state);

} // namespace zelkor_precommit::utils::snapshot_delta
