#pragma once

// Each commit's own share of the agent work its checkpoints record: the rows of every session
// walked over the history of a tip, each row owned by the oldest commit naming it.

#include "agents/entire/core/types.hpp"
#include "agents/entire/find/read_context.hpp"
#include "agents/entire/scan/checkpoint_transcripts.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelkor_precommit::agents::entire::detail {

// How many readers (each with a batch) the pass reads checkpoints and walks sessions with.
inline constexpr std::size_t OWN_SHARE_READERS = 4;

// A commit of a history that names checkpoints.
struct HistoryCommit
{
  std::string hash;
  std::vector<std::string> ids;
};

// The commits of the history of `tip` that name checkpoints, oldest first, from one streamed
// `git log`; absent when git cannot list it. `tip_hash`, when given, is set to the hash of
// `tip` itself (the first commit listed).
std::optional<std::vector<HistoryCommit>> read_history(ReadContext& context,
                                                       std::string_view tip,
                                                       std::string* tip_hash = nullptr);

// The sessions each checkpoint was written for, as the checkpoint commits' messages name them
// ("Checkpoint: ID" with "Entire-Session: SESSION" trailers), from one `git log` over the
// checkpoint branch, origin's copy of it and the checkpoint refs. A checkpoint none names is
// not in it.
using SessionIndex = std::unordered_map<std::string, std::vector<std::string>>;
SessionIndex read_session_index(ReadContext& context);

// A row of a share whose own part of the transcript is the window its commit's record read:
// its index in OwnShare::rows and its session's key in the record's SessionFindings.
struct DeferredRow
{
  std::size_t row = 0;
  std::pair<std::string, std::size_t> session;
};

struct OwnShares
{
  std::unordered_map<std::string, OwnShare> shares;                   // by commit hash
  std::unordered_map<std::string, std::vector<DeferredRow>> deferred; // by commit hash
};

// The own shares of `targets` (full hashes of commits of `history`), read in steps so that the
// walks of sessions whose rows the targets' records read anyway can take from those reads: the
// constructor reads the checkpoints, finds each session's rows and decides which sessions are
// left to the records (late_span > 0: those whose rows up to their last target are all the
// targets' own, within late_span targets of each other), with up to `readers` readers at once;
// asks() names the rows whose record
// reads should read with a cut; walk() walks the other sessions; take_cuts() takes what a
// record's reads found; share(t) gives the share of targets[t] once the records of waits(t)
// are taken (a session whose reads do not show what the walk needs is read again then).
class SharePass
{
public:
  SharePass(ReadContext& context,
            const std::vector<HistoryCommit>& history,
            const std::vector<std::string>& targets,
            const SessionIndex* session_index = nullptr,
            std::size_t late_span = 0,
            std::size_t readers = OWN_SHARE_READERS);
  ~SharePass();
  SharePass(const SharePass&) = delete;
  SharePass& operator=(const SharePass&) = delete;

  const CutAsks& asks() const noexcept;
  // The checkpoint the commit naming `ids` names, as the constructor read it, when it names one
  // that is here (late_span > 0 only); else nullptr.
  const Checkpoint* checkpoint(const std::vector<std::string>& ids) const;
  void walk();
  // Indexes of targets, `target` among them when it has late sessions.
  const std::vector<std::size_t>& waits(std::size_t target) const;
  void take_cuts(CutReads&& cuts);
  // The share of `target` as far as is known before any walk (its named and missing
  // checkpoints); nullptr when it is not in the history or its share was given.
  const OwnShare* planned(const std::string& target) const;
  // Once for each target: its share and the rows to complete from its record's findings;
  // absent when the target is not in the history.
  std::optional<std::pair<OwnShare, std::vector<DeferredRow>>> share(std::size_t target);

private:
  struct State;
  std::unique_ptr<State> m;
};

// The own shares of `targets` (full hashes of commits of `history`). The checkpoints are read
// through `context` (best with a batch); a target naming no checkpoint here has an empty share
// with its missing checkpoints listed. A row whose own part of the transcript is the window its
// commit's record reads anyway is not read again: complete_own_share fills it in from the
// record's findings.
// `session_index`, when given, is read_session_index's, read already.
OwnShares read_own_shares(ReadContext& context,
                          const std::vector<HistoryCommit>& history,
                          const std::vector<std::string>& targets,
                          const SessionIndex* session_index = nullptr);

// Fills the deferred rows of `share` from `sessions` (the commit's record's findings) and sums
// the rows' skills, zelkor tool usage and tool calls into the share.
void complete_own_share(OwnShare& share,
                        const std::vector<DeferredRow>& deferred,
                        const SessionFindings& sessions);

// The share of the one commit `commit` with its rows still to be completed from its record's
// findings (read_history and read_own_shares); absent when its history cannot be listed.
struct PendingShare
{
  OwnShare share;
  std::vector<DeferredRow> deferred;
  bool complete = false; // nothing to complete: the commit's history names no checkpoint of it
};
std::optional<PendingShare> read_pending_share(ReadContext& context, std::string_view commit);

// read_pending_share and complete_own_share for the one commit `commit`, whose record's findings
// are `sessions`; absent when its history cannot be listed.
std::optional<OwnShare> read_commit_own_share(ReadContext& context,
                                              std::string_view commit,
                                              const SessionFindings& sessions);

} // namespace zelkor_precommit::agents::entire::detail
