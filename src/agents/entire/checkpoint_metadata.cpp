/*
 * Turns a checkpoint's root document and its sessions' documents into one metadata object, and
 * takes the agent's session id from it. When the root lists sessions, their readable documents are
 * gathered in manifest order and composed over the root; otherwise fixed older positions are tried
 * one after the other. The session id lookup goes from commit to checkpoint id to metadata, and is
 * absent at the first step that yields nothing.
 */
#include "agents/entire/checkpoint_metadata.hpp"

#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/git_access.hpp"
#include "agents/entire/token_usage.hpp"

namespace zelkor_precommit::agents::entire {

Json _compose_metadata(const Json& root, const Json* session0, const std::vector<Json>& session_metas)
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
  for (const Json& meta : session_metas) {
    if (meta.is_object()) {
      // The result of find_member is kept even when it is null, so the list has one entry per
      // session object. The pointers lead into `session_metas` and hold only while that is
      // unchanged.
      session_tus.push_back(find_member(meta, "token_usage"));
    }
  }
  composed["token_usage"] = or_null(_resolve_tokens(find_member(root, "token_usage"), session_tus));
  return composed;
}

MaybeJson EntireAdapter::_read_checkpoint_metadata(std::string_view checkpoint_id,
                                                   const std::filesystem::path& repo_root) const
{
  const std::string dir = detail::checkpoint_dir(checkpoint_id);
  MaybeJson root = _git_show_json(dir + "/metadata.json", repo_root);
  const Json* sessions = root ? find_member(*root, "sessions") : nullptr;

  if (sessions != nullptr && sessions->is_array() && !sessions->empty()) {
    std::vector<Json> session_metas;
    for (const Json& session : *sessions) {
      const auto path = _session_path(session, "metadata");
      if (!path) {
        continue;
      }
      if (MaybeJson meta = _git_show_json(*path, repo_root); meta && meta->is_object()) {
        session_metas.push_back(std::move(*meta));
      }
    }
    // The primary session is the first whose document could be read: if entry 0 is unreadable and
    // entry 1 is not, entry 1 supplies the identity members. With none readable, the root keeps
    // its own.
    const Json* session0 = session_metas.empty() ? nullptr : &session_metas.front();
    return _compose_metadata(*root, session0, session_metas);
  }

  for (const char* index : { "/0/metadata.json", "/1/metadata.json" }) {
    if (MaybeJson single = _git_show_json(dir + index, repo_root); single && single->is_object()) {
      return single;
    }
  }
  if (root && root->is_object()) {
    return root;
  }
  return std::nullopt;
}

std::optional<std::string> EntireAdapter::get_agent_session_id_for_commit(
  std::string_view commit_hash,
  const std::filesystem::path& repo_root) const
{
  try {
    const auto checkpoint_id = _get_checkpoint_id(commit_hash, repo_root);
    if (!checkpoint_id || checkpoint_id->empty()) {
      return std::nullopt;
    }
    const MaybeJson metadata = _read_checkpoint_metadata(*checkpoint_id, repo_root);
    if (!metadata || !metadata->is_object() || metadata->empty()) {
      return std::nullopt;
    }
    const Json* sid = find_member(*metadata, "session_id");
    if (sid == nullptr || !sid->is_string()) {
      return std::nullopt;
    }
    const auto& text = sid->get_ref<const std::string&>();
    // The strip serves the test alone; an id with surrounding whitespace is returned as stored.
    if (strip(text).empty()) {
      return std::nullopt;
    }
    return text;
  } catch (const std::bad_alloc&) {
    // Running out of memory must not pass for a commit without a session id, so it is rethrown
    // before the general handler.
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

} // namespace zelkor_precommit::agents::entire
