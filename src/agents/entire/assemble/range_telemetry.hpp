#pragma once

// The telemetry of every commit of a revision range, read with a bounded number of gits: the
// range's messages in one `git log`, the checkpoints' files through one batch.

#include "agents/entire/core/types.hpp"
#include "agents/entire/find/checkpoint_ids.hpp"
#include "agents/entire/find/read_context.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire::detail {

// The range's `git log` may list a repository's whole history.
inline constexpr std::chrono::seconds GIT_RANGE_TIMEOUT{ 60 };

// Commits of a range read at the same time, each by a thread and a batch git of its own: git's
// inflating, not zelkor, is most of a range's time, and one git reads one object at a time.
inline constexpr std::size_t RANGE_READERS = 4;
// How far the readers may run ahead of the commit handed over.
inline constexpr std::size_t RANGE_READ_AHEAD = 64;

// A commit of a range that names checkpoints.
struct RangeCommit
{
  std::string commit;  // its full hash
  std::string subject; // its subject line as git gives it
  std::string author_email;
  std::int64_t author_time = 0;
  int author_utc_offset_minutes = 0;
  CommitCheckpoints named;
};

// The zone of a date as git's %ai writes it ("2026-07-01 10:00:00 +0130"), in minutes east of
// UTC; 0 when it has none.
int utc_offset_minutes(std::string_view date) noexcept;

// The commits of `range` that name checkpoints, in `git log`'s order (newest first), each named
// as read_commit_checkpoints names it; `listed` counts every commit of the range and `tip` is
// the first one listed. One streamed `git log` (GIT_RANGE_TIMEOUT), narrowed by `options`, the
// range passed after --end-of-options; absent when git cannot list it.
std::optional<std::vector<RangeCommit>> read_range_commits(ReadContext& context,
                                                           std::string_view range,
                                                           std::size_t& listed,
                                                           const RangeOptions& options = {},
                                                           std::string* tip = nullptr);

// EntireAdapter::get_telemetry_for_range in `context`.
RangeReport read_range_telemetry(ReadContext& context,
                                 std::string_view range,
                                 const std::function<void(CommitTelemetry&&)>& take,
                                 const std::function<void(std::size_t, std::size_t)>& progress,
                                 const RangeOptions& options = {});

} // namespace zelkor_precommit::agents::entire::detail
