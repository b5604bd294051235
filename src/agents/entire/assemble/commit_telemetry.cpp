#include "agents/entire/assemble/commit_telemetry.hpp"

#include "agents/entire/assemble/telemetry_assembly.hpp"
#include "host/log.hpp"

namespace zelkor_precommit::agents::entire::detail {

namespace {

// Warns of a checkpoint written by a version outside the tested line (once a version, with a
// count, where the context tallies them).
void warn_untested_version(ReadContext& context, const CheckpointMetadata& metadata)
{
  if (!metadata.cli_version) {
    return;
  }
  const std::string& text = *metadata.cli_version;
  // Nightly and local builds write their version after a "v": "v0.6.2-nightly...".
  const std::string_view number = text.starts_with("v") ? std::string_view(text).substr(1) : text;
  if (!text.empty() && !number.starts_with("0.") && !context.tally_version(text)) {
    static const auto logger = log::get_logger("zelkor_precommit.agents.entire");
    log::warning(*logger,
                 "Entire checkpoint cli_version %r may be incompatible — zelkor was tested with 0.x",
                 { std::string_view(text) });
  }
}

// What `from_checkpoint(context, checkpoint)` makes of the checkpoint `named` names, once its
// metadata is read and usable (Checkpoint::fields); absent otherwise. Never throws but
// std::bad_alloc. `known`, when given, is the checkpoint read already.
template<typename T, typename FromCheckpoint>
std::optional<T> read_for_commit(ReadContext& context,
                                 const CommitCheckpoints& named,
                                 FromCheckpoint&& from_checkpoint,
                                 const Checkpoint* known = nullptr)
{
  ReadReport* const report = context.report();
  try {
    std::optional<T> result;
    std::optional<Checkpoint> read_here;
    if (known != nullptr && report != nullptr) {
      report->checkpoint_ids = named.ids;
      report->missing_checkpoint_ids = known->missing;
    } else if (known == nullptr) {
      read_here = read_named_checkpoint(context, named);
    }
    const Checkpoint* checkpoint = known != nullptr ? known : read_here ? &*read_here : nullptr;
    if (checkpoint != nullptr && checkpoint->fields) {
      result = from_checkpoint(context, *checkpoint);
    }
    // A git that timed out explains an absent result better than anything found after it.
    if (!result && context.timed_out() && report != nullptr) {
      report->cause = Cause::git_timed_out;
    }
    return result;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The record of `checkpoint` (its fields set) and this commit's part of its transcripts; the
// reads `asks` names are read with a cut as well (`cuts`).
std::optional<base::AgentTelemetry> checkpoint_telemetry(ReadContext& context,
                                                         const Checkpoint& checkpoint,
                                                         SessionFindings* sessions,
                                                         const CutAsks* asks = nullptr,
                                                         CutReads* cuts = nullptr)
{
  warn_untested_version(context, *checkpoint.fields);
  return assemble_telemetry(*checkpoint.fields, scan_transcripts(context, checkpoint, sessions, asks, cuts));
}

} // namespace

std::optional<base::AgentTelemetry> read_commit_telemetry(ReadContext& context,
                                                          std::string_view commit,
                                                          SessionFindings* sessions,
                                                          const std::function<void()>& before_transcripts)
{
  return read_for_commit<base::AgentTelemetry>(context,
                                               read_commit_checkpoints(context, commit),
                                               [&](ReadContext& reading, const Checkpoint& checkpoint) {
                                                 if (before_transcripts) {
                                                   before_transcripts();
                                                 }
                                                 return checkpoint_telemetry(reading, checkpoint, sessions);
                                               });
}

std::optional<NamedTelemetry> read_named_telemetry(ReadContext& context,
                                                   const CommitCheckpoints& named,
                                                   const CutAsks* asks,
                                                   const Checkpoint* known)
{
  return read_for_commit<NamedTelemetry>(
    context,
    named,
    [&](ReadContext& reading, const Checkpoint& checkpoint) {
      SessionFindings sessions;
      CutReads cuts;
      auto record = checkpoint_telemetry(reading, checkpoint, &sessions, asks, &cuts);
      if (!record) {
        return std::optional<NamedTelemetry>();
      }
      return std::optional<NamedTelemetry>(
        NamedTelemetry{ std::move(*record), checkpoint.ids, std::move(sessions), std::move(cuts) });
    },
    known);
}

std::optional<std::string> read_commit_session_id(ReadContext& context, std::string_view commit)
{
  return read_for_commit<std::string>(
    context, read_commit_checkpoints(context, commit), [](ReadContext&, const Checkpoint& checkpoint) {
      const auto& sid = checkpoint.fields->session_id;
      return sid && !strip(*sid).empty() ? sid : std::nullopt;
    });
}

} // namespace zelkor_precommit::agents::entire::detail
