/*
 * Builds one Checkpoint from the manifests and session metadata stored under a list of checkpoint
 * ids. `find_checkpoint` comes first: it locates the roots, reads their manifests and merges them
 * when two or more list sessions. `read_session_metadata` then loads the per-session documents
 * into that Checkpoint and derives its typed fields, and `checkpoint_metadata` gives the same
 * information as one JSON document. Sessions point to their root, manifest entry and document by
 * index, so the order in which those vectors are filled matters. Checkpoints whose manifest lists
 * no sessions take a separate, older path through numbered folders.
 */
#include "agents/entire/read/checkpoint_metadata.hpp"

#include "agents/entire/find/checkpoint_roots.hpp"
#include "agents/entire/find/git_access.hpp"
#include "agents/entire/read/session_transcript.hpp"
#include "agents/entire/read/token_usage.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace zelkor_precommit::agents::entire {

namespace detail {

namespace {

// The manifest's "sessions" when it is a non-empty array (the current layout), else nullptr.
const Json* listed_sessions(const MaybeJson& manifest)
{
  // The result points into `manifest` itself, so it is good only until that document is moved,
  // changed or destroyed.
  const Json* sessions = manifest ? find_member(*manifest, "sessions") : nullptr;
  return sessions != nullptr && sessions->is_array() && !sessions->empty() ? sessions : nullptr;
}

std::int64_t token_usage_version(const MaybeJson& manifest)
{
  // Any other type reads as missing, and missing as 0.
  const Json* version =
    manifest && manifest->is_object() ? find_member(*manifest, "token_usage_version") : nullptr;
  // Only JSON integers count: `2.0` and `"2"` both read as 0, which makes `counts_deltas` false
  // for the sessions of that root.
  return version != nullptr && version->is_number_integer() ? base::safe_int(version) : 0;
}

// One checkpoint that was located, held while `find_checkpoint` decides which of them to keep or
// merge.
struct Found
{
  // A view into the caller's `ids`, so a Found must not outlive that vector.
  std::string_view id;
  CheckpointRoot root;
  MaybeJson manifest;
  std::size_t sessions = 0; // entries of its manifest's "sessions" in the current layout
};

// Appends the sessions of `manifest`'s entries, found at the last root.
void take_sessions(Checkpoint& checkpoint, const MaybeJson& manifest)
{
  const Json* entries = listed_sessions(manifest);
  if (entries == nullptr) {
    return;
  }
  // The caller must have pushed this manifest's root already; with no roots the subtraction would
  // wrap around.
  const std::size_t root = checkpoint.roots.size() - 1;
  for (const Json& entry : *entries) {
    // `entry` counts on across manifests, while `root` changes with each. If the first manifest
    // lists two sessions, the first session of the second gets root 1 and entry 2, its position in
    // the combined "sessions" array.
    checkpoint.sessions.push_back({ .root = root,
                                    .entry = checkpoint.sessions.size(),
                                    .transcript = _session_path(entry, "transcript"),
                                    .compact_transcript = _session_path(entry, "compact_transcript"),
                                    .metadata = std::nullopt });
  }
}

// A missing member and one of another type both give an empty string.
std::string string_member(const Json& object, std::string_view key)
{
  const Json* value = find_member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The checkpoint-wide members of its manifest, once it is final.
void take_manifest_fields(Checkpoint& checkpoint)
{
  if (checkpoint.manifest) {
    checkpoint.model = string_member(*checkpoint.manifest, "model");
    checkpoint.token_usage = read_token_usage(find_member(*checkpoint.manifest, "token_usage"));
  }
}

// The typed fields of a metadata object, each member looked up through `member`.
template<typename Member>
CheckpointMetadata checkpoint_fields(const Member& member)
{
  // `member` returns a pointer or nullptr for a key. The version and session id are taken only
  // from strings, whereas the model goes through `_safe_str`, which also accepts other values as
  // their JSON text.
  CheckpointMetadata fields;
  if (const Json* version = member("cli_version"); version != nullptr && version->is_string()) {
    fields.cli_version = version->get<std::string>();
  }
  fields.model = _safe_str(member("model"));
  if (const Json* sid = member("session_id"); sid != nullptr && sid->is_string()) {
    fields.session_id = sid->get<std::string>();
  }
  fields.token_usage = read_token_usage(member("token_usage"));
  // An empty attribution object is treated as none, so zero counts are not reported for it.
  if (const Json* attribution = member("initial_attribution");
      attribution != nullptr && attribution->is_object() && !attribution->empty()) {
    fields.attribution =
      base::AgentAttribution{ .agent_lines = base::safe_int(find_member(*attribution, "agent_lines")),
                              .human_added = base::safe_int(find_member(*attribution, "human_added")),
                              .agent_percentage =
                                _safe_float(find_member(*attribution, "agent_percentage")) };
  }
  if (const Json* files = member("files_touched"); files != nullptr && files->is_array()) {
    // Entries that are not strings are dropped: `["a.cpp", 3]` gives `a.cpp` alone. An array
    // without strings still sets an empty list, which differs from an absent one.
    std::vector<std::string> names;
    for (const Json& file : *files) {
      if (file.is_string()) {
        names.push_back(file.get<std::string>());
      }
    }
    fields.files_touched = std::move(names);
  }
  return fields;
}

// checkpoint_metadata's typed fields in the current layout, looked up where _compose_metadata
// would copy them from rather than in a composed copy.
CheckpointMetadata composed_fields(const Checkpoint& checkpoint)
{
  // Needs a manifest, which a listed checkpoint has. The lookups below must follow the same
  // precedence as `_compose_metadata`; a change to one has to be made in the other, or the typed
  // fields and the JSON would disagree.
  const Json& root = *checkpoint.manifest;
  std::vector<const Json*> session_tus;
  const Json* session0 = nullptr;
  for (const Session& session : checkpoint.sessions) {
    if (const Json* document = checkpoint.metadata(session)) {
      // The first session that has a document, which need not be the first session: if session 0's
      // file could not be read, session 1's document supplies the identity keys.
      session0 = session0 != nullptr ? session0 : document;
      session_tus.push_back(find_member(*document, "token_usage"));
    }
  }
  // Held in a local because the lookup below returns pointers into it while the fields are being
  // read.
  const MaybeJson token_usage = _resolve_tokens(find_member(root, "token_usage"), session_tus);
  return checkpoint_fields([&](std::string_view key) -> const Json* {
    if (key == "token_usage") {
      return token_usage ? &*token_usage : nullptr;
    }
    // Identity keys come from the session document first and fall back to the manifest only when
    // it lacks them.
    if (session0 != nullptr &&
        std::find(IDENTITY_KEYS.begin(), IDENTITY_KEYS.end(), key) != IDENTITY_KEYS.end()) {
      if (const Json* value = find_member(*session0, key)) {
        return value;
      }
    }
    return find_member(root, key);
  });
}

// The first manifest with the others' sessions appended, their token usage summed and their
// files merged.
Json combine_manifests(const std::vector<Found*>& parts)
{
  // Members not rebuilt below, such as the model, keep the first manifest's value.
  Json combined = *parts.front()->manifest;
  Json sessions = Json::array();
  std::vector<const Json*> usages;
  std::vector<const Json*> subagent_usages;
  Json files = Json::array();
  bool any_files = false;
  for (const Found* part : parts) {
    const Json& manifest = *part->manifest;
    // `at` throws when the member is missing, so the parts must be manifests with listed sessions.
    // Their order here must match the order in which `find_checkpoint` takes their sessions.
    for (const Json& entry : manifest.at("sessions")) {
      sessions.push_back(entry);
    }
    const Json* usage = find_member(manifest, "token_usage");
    usages.push_back(usage);
    // Subagent usage is nested inside each usage, so it is collected apart and put back into the
    // total once that is summed.
    if (const Json* sub = usage != nullptr ? find_member(*usage, "subagent_tokens") : nullptr;
        sub != nullptr && sub->is_object() && !sub->empty()) {
      subagent_usages.push_back(sub);
    }
    if (const Json* touched = find_member(manifest, "files_touched");
        touched != nullptr && touched->is_array()) {
      any_files = true;
      for (const Json& file : *touched) {
        // Keeps the first occurrence of each file in order: `[a, b]` and `[b, c]` give `[a, b,
        // c]`.
        if (std::find(files.begin(), files.end(), file) == files.end()) {
          files.push_back(file);
        }
      }
    }
  }
  combined["sessions"] = std::move(sessions);
  Json usage = _sum_token_usages(usages);
  if (!subagent_usages.empty()) {
    usage["subagent_tokens"] = _sum_token_usages(subagent_usages);
  }
  combined["token_usage"] = std::move(usage);
  // With no array in any part, the member stays as the first manifest had it.
  if (any_files) {
    combined["files_touched"] = std::move(files);
  }
  return combined;
}

} // namespace

// The version belongs to the session's own root, so a merged checkpoint can mix both kinds: with
// versions {1, 2}, sessions of root 0 answer false and those of root 1 true.
bool Checkpoint::counts_deltas(const Session& session) const noexcept
{
  return session.root < token_usage_versions.size() && token_usage_versions[session.root] >= 2;
}

const Json& Checkpoint::entry(const Session& session) const
{
  // Static, so that the returned reference stays valid when the entry does not exist; it reads as
  // JSON null.
  static const Json k_none;
  const Json* entries = listed_sessions(manifest);
  return entries != nullptr && session.entry < entries->size() ? (*entries)[session.entry] : k_none;
}

std::string Checkpoint::label() const
{
  std::string joined;
  for (const auto& id : ids) {
    joined += (joined.empty() ? "" : ", ") + id;
  }
  return joined;
}

const Json* Checkpoint::metadata(const Session& session) const noexcept
{
  // The pointer goes into `documents` and is invalidated when `read_session_metadata` adds to that
  // vector.
  return session.metadata ? &documents[*session.metadata] : nullptr;
}

const SessionMetadata* Checkpoint::metadata_of(const Session& session) const noexcept
{
  // Uses the same index as `metadata`, so `documents` and `session_fields` must grow together.
  return session.metadata ? &session_fields[*session.metadata] : nullptr;
}

SessionMetadata read_session_fields(const Json& document)
{
  SessionMetadata fields{ .agent = std::nullopt,
                          .session_id = string_member(document, "session_id"),
                          .created_at = string_member(document, "created_at"),
                          .model = string_member(document, "model"),
                          .token_usage = read_token_usage(find_member(document, "token_usage")),
                          .transcript_start = transcript_start(&document),
                          .token_transcript_start = token_transcript_start(&document),
                          .compact_transcript_start = compact_transcript_start(&document) };
  // The agent stays absent when missing or not a string, unlike the string members above, which
  // become empty.
  if (const Json* agent = find_member(document, "agent"); agent != nullptr && agent->is_string()) {
    fields.agent = agent->get<std::string>();
  }
  return fields;
}

std::optional<CheckpointMetadata> read_checkpoint_fields(const Json& metadata)
{
  // An empty object counts as no metadata, as does any other JSON type.
  if (!metadata.is_object() || metadata.empty()) {
    return std::nullopt;
  }
  return checkpoint_fields([&](std::string_view key) { return find_member(metadata, key); });
}

Checkpoint find_checkpoint(ReadContext& context, const std::vector<std::string>& ids)
{
  auto roots = find_checkpoint_roots(context, ids);
  std::vector<Found> found;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // `roots` runs parallel to `ids`; an id without a root is only reported as missing.
    if (!roots[i]) {
      missing.push_back(ids[i]);
    }
    if (roots[i]) {
      // A root whose manifest cannot be read is still kept, with no manifest and a session count
      // of 0, because the older layout may have metadata in its numbered folders.
      MaybeJson manifest = read_json(context, roots[i]->rev, roots[i]->at("metadata.json"));
      const Json* sessions = listed_sessions(manifest);
      const std::size_t count = sessions != nullptr ? sessions->size() : 0;
      found.push_back({ ids[i], std::move(*roots[i]), std::move(manifest), count });
    }
  }

  Checkpoint checkpoint;
  checkpoint.missing = std::move(missing);
  if (found.empty()) {
    return checkpoint;
  }
  // These pointers go into `found`, which must not grow from here on.
  std::vector<Found*> listing;
  for (Found& part : found) {
    if (part.sessions > 0) {
      listing.push_back(&part);
    }
  }
  if (listing.size() < 2) {
    // One manifest with sessions wins over those without: if the first id lists none and the
    // second lists three, the second is used alone. When none lists sessions, the first one found
    // is used.
    Found& only = listing.empty() ? found.front() : *listing.front();
    checkpoint.ids.emplace_back(only.id);
    checkpoint.roots.push_back(std::move(only.root));
    // Read before the next statement moves the manifest out of `only`.
    checkpoint.token_usage_versions.push_back(token_usage_version(only.manifest));
    checkpoint.manifest = std::move(only.manifest);
    checkpoint.listed = only.sessions > 0;
    take_sessions(checkpoint, checkpoint.manifest);
    take_manifest_fields(checkpoint);
    return checkpoint;
  }

  // Copies from the parts, so their own manifests are still there for the loop below.
  checkpoint.manifest = combine_manifests(listing);
  checkpoint.listed = true;
  for (Found* part : listing) {
    checkpoint.ids.emplace_back(part->id);
    checkpoint.roots.push_back(std::move(part->root));
    checkpoint.token_usage_versions.push_back(token_usage_version(part->manifest));
    // Has to follow the push of this part's root, since the sessions are tied to the last root.
    take_sessions(checkpoint, part->manifest);
  }
  take_manifest_fields(checkpoint);
  return checkpoint;
}

void read_session_metadata(ReadContext& context, Checkpoint& checkpoint)
{
  // Expects a Checkpoint fresh from `find_checkpoint`; a second run would append the same
  // documents again.
  if (checkpoint.listed) {
    // Where each path read went: a manifest may name one file for any number of sessions.
    std::map<std::pair<std::size_t, std::string>, std::optional<std::size_t>> read;
    for (Session& session : checkpoint.sessions) {
      auto path = _session_path(checkpoint.entry(session), "metadata");
      if (!path) {
        continue;
      }
      // Every usable path is read, even after a first document has been found.
      auto [it, first] = read.try_emplace({ session.root, std::move(*path) });
      // The key includes the root, because the same path in two revisions may hold different
      // files. A failed read is remembered as absent too, so it is not tried again for the next
      // session.
      if (first) {
        // This path counts from the top of the revision's tree, so it is not joined to the root's
        // folder.
        if (MaybeJson meta = read_json(context, checkpoint.roots[session.root].rev, it->first.second);
            meta && meta->is_object()) {
          // Both vectors get one element per document, so a single index serves them; the fields
          // are read before the document is moved away.
          checkpoint.session_fields.push_back(read_session_fields(*meta));
          checkpoint.documents.push_back(std::move(*meta));
          it->second = checkpoint.documents.size() - 1;
        }
      }
      // Sessions that name the same file share one index.
      session.metadata = it->second;
    }
    // The composed metadata always holds "token_usage": never empty.
    checkpoint.fields = composed_fields(checkpoint);
    return;
  }
  // `roots.front()` below needs at least one root.
  if (!checkpoint.found()) {
    return;
  }
  const CheckpointRoot& root = checkpoint.roots.front();
  // Older layout: `0/metadata.json` is tried, then `1/metadata.json`, and the first that holds a
  // JSON object wins. Its folder number is kept in `older_index`.
  for (std::size_t index = 0; index < 2; ++index) {
    if (MaybeJson single = read_json(context, root.rev, root.at(std::to_string(index) + "/metadata.json"));
        single && single->is_object()) {
      // Both sets of typed fields are read before `single` is moved into the checkpoint.
      checkpoint.older_fields = read_session_fields(*single);
      checkpoint.fields = read_checkpoint_fields(*single);
      checkpoint.older_metadata = std::move(single);
      checkpoint.older_index = index;
      return;
    }
  }
  // With neither numbered file usable, the manifest itself supplies the fields.
  if (checkpoint.manifest) {
    checkpoint.fields = read_checkpoint_fields(*checkpoint.manifest);
  }
}

MaybeJson checkpoint_metadata(const Checkpoint& checkpoint)
{
  // Meant to be called after `read_session_metadata`: before it, no session has a document and the
  // manifest's own identity values would be used.
  if (checkpoint.listed) {
    std::vector<const Json*> session_metas;
    for (const Session& session : checkpoint.sessions) {
      if (const Json* metadata = checkpoint.metadata(session)) {
        session_metas.push_back(metadata);
      }
    }
    const Json* session0 = session_metas.empty() ? nullptr : session_metas.front();
    return _compose_metadata(*checkpoint.manifest, session0, session_metas);
  }
  if (checkpoint.older_metadata) {
    return checkpoint.older_metadata;
  }
  // A manifest that is valid JSON but no object is not returned as metadata.
  if (checkpoint.manifest && checkpoint.manifest->is_object()) {
    return checkpoint.manifest;
  }
  return std::nullopt;
}

} // namespace detail

// A missing value, a boolean or another non-number gives 0.0, so callers cannot tell these from a
// real zero.
double _safe_float(const Json* value)
{
  if (value == nullptr || value->is_boolean() || !value->is_number()) {
    return 0.0;
  }
  return value->get<double>();
}

std::optional<std::string> _safe_str(const Json* value)
{
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  if (value->is_string()) {
    return value->get<std::string>();
  }
  // Other types become compact JSON text: the number 5 gives `5`. The replace handler substitutes
  // invalid UTF-8, where the default one would throw.
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json _compose_metadata(const Json& root, const Json* session0, const std::vector<Json>& session_metas)
{
  std::vector<const Json*> metas;
  metas.reserve(session_metas.size());
  for (const Json& meta : session_metas) {
    // The pointers go into the caller's vector and are used only during the call below.
    metas.push_back(&meta);
  }
  return _compose_metadata(root, session0, metas);
}

Json _compose_metadata(const Json& root, const Json* session0, std::span<const Json* const> session_metas)
{
  Json composed = root;
  if (session0 != nullptr && session0->is_object()) {
    // A key that the session document lacks keeps the manifest's value.
    for (const auto key : detail::IDENTITY_KEYS) {
      if (const Json* value = find_member(*session0, key)) {
        composed[std::string(key)] = *value;
      }
    }
  }
  std::vector<const Json*> session_tus;
  for (const Json* meta : session_metas) {
    if (meta->is_object()) {
      // A session without usage may add a nullptr here, so `_resolve_tokens` gets one item per
      // object document.
      session_tus.push_back(find_member(*meta, "token_usage"));
    }
  }
  // Set even when no usage was resolved, so the composed object has this member in every case.
  composed["token_usage"] = or_null(_resolve_tokens(find_member(root, "token_usage"), session_tus));
  return composed;
}

} // namespace zelkor_precommit::agents::entire
