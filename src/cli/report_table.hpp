#pragma once

// What `zelkor report`'s forms share: padding to columns, whether a commit's own share differs
// from its checkpoints' figures, and the commits whose checkpoints are not here.

#include "agents/entire/entire_adapter.hpp"
#include "host/json.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace zelkor_precommit::cli {

// True when the commit's own share differs from its checkpoint's figures.
bool differs_from_checkpoint(const agents::entire::CommitTelemetry& commit);

// `text` padded with blanks to `width` columns (one a code point) on the right, or (ASCII
// figures) on the left.
std::string pad_right(std::string text, std::size_t width);
std::string pad_left(const std::string& text, std::size_t width);

// The totals' `unreadable`: {"commit", "checkpoints", "cause"} each.
Json unreadable_json(const std::vector<agents::entire::UnreadableCommit>& unreadable);

// Prints on the error stream the commits whose checkpoints are not (all) here: up to ten and a
// count of the rest, then the one command that fetches every missing checkpoint.
void print_unreadable(const agents::entire::RangeReport& report);

} // namespace zelkor_precommit::cli
