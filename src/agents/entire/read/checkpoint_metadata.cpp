#include "agents/entire/read/checkpoint_metadata.hpp"

#include "agents/entire/find/checkpoint_roots.hpp"
#include "agents/entire/find/git_access.hpp"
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
  const Json* sessions = manifest ? find_member(*manifest, "sessions") : nullptr;
  return sessions != nullptr && sessions->is_array() && !sessions->empty() ? sessions : nullptr;
}

std::int64_t token_usage_version(const MaybeJson& manifest)
{
  // Any other type reads as missing, and missing as 0.
  const Json* version =
    manifest && manifest->is_object() ? find_member(*manifest, "token_usage_version") : nullptr;
  return version != nullptr && version->is_number_integer() ? base::safe_int(version) : 0;
}

struct Found
{
  std::string_view id;
  CheckpointRoot root;
  MaybeJson manifest;
  std::size_t sessions = 0; // entries of its manifest's "sessions" in the current layout
};

// Appends the sessions of the next `count` entries of the manifest, found at the last root.
void take_sessions(Checkpoint& checkpoint, std::size_t count)
{
  const std::size_t root = checkpoint.roots.size() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    checkpoint.sessions.push_back(
      { .root = root, .entry = checkpoint.sessions.size(), .metadata = std::nullopt });
  }
}

// The first manifest with the others' sessions appended, their token usage summed and their
// files merged.
Json combine_manifests(const std::vector<Found*>& parts)
{
  Json combined = *parts.front()->manifest;
  Json sessions = Json::array();
  std::vector<const Json*> usages;
  std::vector<const Json*> subagent_usages;
  Json files = Json::array();
  bool any_files = false;
  for (const Found* part : parts) {
    const Json& manifest = *part->manifest;
    for (const Json& entry : manifest.at("sessions")) {
      sessions.push_back(entry);
    }
    const Json* usage = find_member(manifest, "token_usage");
    usages.push_back(usage);
    if (const Json* sub = usage != nullptr ? find_member(*usage, "subagent_tokens") : nullptr;
        sub != nullptr && sub->is_object() && !sub->empty()) {
      subagent_usages.push_back(sub);
    }
    if (const Json* touched = find_member(manifest, "files_touched");
        touched != nullptr && touched->is_array()) {
      any_files = true;
      for (const Json& file : *touched) {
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
  if (any_files) {
    combined["files_touched"] = std::move(files);
  }
  return combined;
}

} // namespace

bool Checkpoint::counts_deltas(const Session& session) const noexcept
{
  return session.root < token_usage_versions.size() && token_usage_versions[session.root] >= 2;
}

const Json& Checkpoint::entry(const Session& session) const
{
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
  return session.metadata ? &documents[*session.metadata] : nullptr;
}

Checkpoint find_checkpoint(ReadContext& context, const std::vector<std::string>& ids)
{
  auto roots = find_checkpoint_roots(context, ids);
  std::vector<Found> found;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!roots[i]) {
      missing.push_back(ids[i]);
    }
    if (roots[i]) {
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
  std::vector<Found*> listing;
  for (Found& part : found) {
    if (part.sessions > 0) {
      listing.push_back(&part);
    }
  }
  if (listing.size() < 2) {
    Found& only = listing.empty() ? found.front() : *listing.front();
    checkpoint.ids.emplace_back(only.id);
    checkpoint.roots.push_back(std::move(only.root));
    checkpoint.token_usage_versions.push_back(token_usage_version(only.manifest));
    checkpoint.manifest = std::move(only.manifest);
    checkpoint.listed = only.sessions > 0;
    take_sessions(checkpoint, only.sessions);
    return checkpoint;
  }

  checkpoint.manifest = combine_manifests(listing);
  checkpoint.listed = true;
  for (Found* part : listing) {
    checkpoint.ids.emplace_back(part->id);
    checkpoint.roots.push_back(std::move(part->root));
    checkpoint.token_usage_versions.push_back(token_usage_version(part->manifest));
    take_sessions(checkpoint, part->sessions);
  }
  return checkpoint;
}

void read_session_metadata(ReadContext& context, Checkpoint& checkpoint)
{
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
      if (first) {
        if (MaybeJson meta = read_json(context, checkpoint.roots[session.root].rev, it->first.second);
            meta && meta->is_object()) {
          checkpoint.documents.push_back(std::move(*meta));
          it->second = checkpoint.documents.size() - 1;
        }
      }
      session.metadata = it->second;
    }
    return;
  }
  if (!checkpoint.found()) {
    return;
  }
  const CheckpointRoot& root = checkpoint.roots.front();
  for (std::size_t index = 0; index < 2; ++index) {
    if (MaybeJson single = read_json(context, root.rev, root.at(std::to_string(index) + "/metadata.json"));
        single && single->is_object()) {
      checkpoint.older_metadata = std::move(single);
      checkpoint.older_index = index;
      return;
    }
  }
}

MaybeJson checkpoint_metadata(const Checkpoint& checkpoint)
{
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
  if (checkpoint.manifest && checkpoint.manifest->is_object()) {
    return checkpoint.manifest;
  }
  return std::nullopt;
}

} // namespace detail

Json _compose_metadata(const Json& root, const Json* session0, const std::vector<Json>& session_metas)
{
  std::vector<const Json*> metas;
  metas.reserve(session_metas.size());
  for (const Json& meta : session_metas) {
    metas.push_back(&meta);
  }
  return _compose_metadata(root, session0, metas);
}

Json _compose_metadata(const Json& root, const Json* session0, std::span<const Json* const> session_metas)
{
  Json composed = root;
  if (session0 != nullptr && session0->is_object()) {
    for (const auto key : detail::IDENTITY_KEYS) {
      if (const Json* value = find_member(*session0, key)) {
        composed[std::string(key)] = *value;
      }
    }
  }
  std::vector<const Json*> session_tus;
  for (const Json* meta : session_metas) {
    if (meta->is_object()) {
      session_tus.push_back(find_member(*meta, "token_usage"));
    }
  }
  composed["token_usage"] = or_null(_resolve_tokens(find_member(root, "token_usage"), session_tus));
  return composed;
}

} // namespace zelkor_precommit::agents::entire
