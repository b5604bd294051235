/*
 * Asks git for the newest commits reachable from HEAD and counts how many name checkpoints and how
 * many name one that cannot be found. One context serves both the log and the lookup of roots, so
 * a time-out in either is remembered. A git failure or time-out gives no result rather than
 * partial counts.
 */
#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/find/checkpoint_ids.hpp"
#include "agents/entire/find/checkpoint_roots.hpp"
#include "agents/entire/find/read_context.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace zelkor_precommit::agents::entire {

std::optional<RecentCheckpoints> EntireAdapter::recent_checkpoints(const std::filesystem::path& repo_root,
                                                                   std::size_t limit)
{
  try {
    detail::ReadContext context(repo_root);
    // Per commit: its trailer values and its message, each ended by a NUL (-z ends the record).
    const auto listed = context.git({ "log",
                                      "--no-show-signature",
                                      "--encoding=UTF-8",
                                      "-z",
                                      "-n",
                                      std::to_string(limit),
                                      "--format=" + std::string(detail::CHECKPOINTS_FORMAT),
                                      "HEAD",
                                      "--" },
                                    detail::GIT_TIMEOUT);
    if (!listed.succeeded()) {
      return std::nullopt;
    }
    RecentCheckpoints recent;
    std::vector<std::vector<std::string>> named;
    std::string_view out = listed.out;
    while (!out.empty()) {
      const std::size_t trailer_end = out.find('\0');
      // The first NUL only parts trailers from message; the second ends the record. Both parts,
      // with the NUL between them, go to the id parser.
      const std::size_t message_end =
        trailer_end == std::string_view::npos ? trailer_end : out.find('\0', trailer_end + 1);
      ++recent.commits;
      auto ids = detail::named_checkpoint_ids(std::string(out.substr(0, message_end)));
      if (!ids.empty()) {
        named.push_back(std::move(ids));
      }
      // A last record without its closing NUL is still counted, then ends the loop.
      if (message_end == std::string_view::npos) {
        break;
      }
      out.remove_prefix(message_end + 1);
    }
    recent.naming = named.size();

    std::vector<std::string> distinct;
    for (const auto& ids : named) {
      for (const auto& id : ids) {
        // Keeps first-seen order, so an id's position here is also its index into `roots`.
        if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) {
          distinct.push_back(id);
        }
      }
    }
    const auto roots = detail::find_checkpoint_roots(context, distinct);
    // After a time-out an absent root may just be unread, so it must not count as missing.
    if (context.timed_out()) {
      return std::nullopt;
    }
    // Counts commits, not ids: with {a, b} and {b} named and only b absent, this gives 2.
    recent.missing = static_cast<std::size_t>(std::count_if(named.begin(), named.end(), [&](const auto& ids) {
      return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
        const auto at = std::find(distinct.begin(), distinct.end(), id) - distinct.begin();
        return !roots[static_cast<std::size_t>(at)];
      });
    }));
    return recent;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

} // namespace zelkor_precommit::agents::entire
