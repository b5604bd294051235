/*
 * Works out where a checkpoint id may be stored, which of those places exist, and what to fetch
 * when none does. The lookup expands each id into candidate object names in order of preference,
 * asks git about all of them together and keeps the first that is a tree. A separate ref listing
 * is reduced to three flags, and with these the fetch functions choose between a checkpoint's own
 * ref and the shared branch.
 */
#include "agents/entire/find/checkpoint_roots.hpp"

#include "agents/entire/find/checkpoint_ids.hpp"
#include "agents/entire/find/git_access.hpp"

#include <algorithm>

namespace zelkor_precommit::agents::entire::detail {

namespace {

// Written in full because it is compared with whole ref names and is also the source side of a
// refspec.
constexpr std::string_view k_branch_ref = "refs/heads/entire/checkpoints/v1";

bool is_checkpoint_id(std::string_view id) noexcept
{
  return is_hex_checkpoint_id(id) || is_ulid_checkpoint_id(id);
}

char to_lower(char c) noexcept
{
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char to_upper(char c) noexcept
{
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// For the shard "f6" and the id "a1b2c3d4e5f6", the ref is CHECKPOINT_REFS followed by
// "f6/a1b2c3d4e5f6".
std::string ref_of(std::string_view shard, std::string_view id)
{
  std::string ref(CHECKPOINT_REFS);
  ref.append(shard).append("/").append(id);
  return ref;
}

} // namespace

std::vector<std::string> checkpoint_refs(std::string_view id)
{
  std::vector<std::string> refs;
  // A commit's trailer can hold any text. The test keeps it out of ref names and ensures the two
  // characters the shard needs.
  if (!is_checkpoint_id(id)) {
    return refs;
  }
  const std::string_view shard = id.substr(id.size() - 2);
  const std::string lower = { to_lower(shard[0]), to_lower(shard[1]) };
  const std::string upper = { to_upper(shard[0]), to_upper(shard[1]) };
  // The shard as the id spells it comes first and so is preferred. An id ending in "f6" gives the
  // shards "f6" and "F6"; one ending in "42" gives a single ref.
  for (const std::string_view variant : { shard, std::string_view(lower), std::string_view(upper) }) {
    std::string ref = ref_of(variant, id);
    if (std::find(refs.begin(), refs.end(), ref) == refs.end()) {
      refs.push_back(std::move(ref));
    }
  }
  return refs;
}

bool is_checkpoint_ref(std::string_view refname) noexcept
{
  if (!refname.starts_with(CHECKPOINT_REFS)) {
    return false;
  }
  const std::string_view rest = refname.substr(CHECKPOINT_REFS.size());
  // The size is tested first so that rest[2] exists.
  if (rest.size() < 3 || rest[2] != '/') {
    return false;
  }
  const std::string_view id = rest.substr(3);
  // The shard has to repeat the id's last two characters in either case: "F6/a1b2c3d4e5f6" passes,
  // "f7/a1b2c3d4e5f6" does not. The id test comes first, as it guarantees the length the indexing
  // relies on.
  return is_checkpoint_id(id) && to_lower(rest[0]) == to_lower(id[id.size() - 2]) &&
         to_lower(rest[1]) == to_lower(id[id.size() - 1]);
}

std::vector<std::optional<CheckpointRoot>> find_checkpoint_roots(ReadContext& context,
                                                                 const std::vector<std::string>& ids)
{
  struct Candidate
  {
    // Index into ids. Candidates and names grow in step, so the type at position c belongs to
    // candidate c.
    std::size_t id;
    CheckpointRoot root;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The batch takes one question a line, so an id with a line break would shift every later
    // answer. It gets no candidates and is reported as not here.
    if (!fits_one_line(ids[i])) {
      continue;
    }
    for (auto& ref : checkpoint_refs(ids[i])) {
      // Peels the ref's commit to its tree, so that refs and branch folders can pass the same
      // "tree" test. The name is built before ref is moved from below.
      names.push_back(ref + "^{tree}");
      candidates.push_back({ i, { std::move(ref), "" } });
    }
    const std::string dir = checkpoint_dir(ids[i]);
    for (const std::string_view branch : { CHECKPOINT_BRANCH, REMOTE_CHECKPOINT_BRANCH }) {
      names.push_back(std::string(branch) + ":" + dir);
      candidates.push_back({ i, { std::string(branch), dir } });
    }
  }

  std::vector<std::optional<CheckpointRoot>> roots(ids.size());
  if (!candidates.empty()) {
    if (const auto types = context.object_types(names)) {
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        // The first match stays: a checkpoint found both in its own ref and on the branch is read
        // from the ref.
        if ((*types)[c] == "tree" && !roots[candidates[c].id]) {
          roots[candidates[c].id] = std::move(candidates[c].root);
        }
      }
    }
  }
  // Also reached when git gave no types at all; every id then counts as not here.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    context.note("checkpoint " + ids[i] +
                 (roots[i]
                    ? " found at " + roots[i]->rev + (roots[i]->folder.empty() ? "" : ":" + roots[i]->folder)
                    : std::string(" not here")));
  }
  return roots;
}

std::optional<CheckpointStorage> read_checkpoint_storage(ReadContext& context)
{
  const auto result = context.git({ "for-each-ref",
                                    "--format=%(refname)",
                                    std::string(k_branch_ref),
                                    std::string(REMOTE_CHECKPOINT_BRANCH),
                                    std::string(CHECKPOINT_REFS) },
                                  GIT_TIMEOUT);
  // Only a failing git yields an absent value. A repository without matching refs succeeds with
  // empty output and gives a storage with no flag set.
  if (!result.succeeded()) {
    return std::nullopt;
  }
  CheckpointStorage storage;
  std::string_view out = result.out;
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    const std::string_view ref = out.substr(0, end);
    // The patterns also match refs below the given names, so each line is compared in full.
    storage.branch = storage.branch || ref == k_branch_ref;
    storage.remote_branch = storage.remote_branch || ref == REMOTE_CHECKPOINT_BRANCH;
    storage.refs = storage.refs || is_checkpoint_ref(ref);
    if (end == std::string_view::npos) {
      break;
    }
    out.remove_prefix(end + 1);
  }
  return storage;
}

namespace {

bool fetches_ref(std::string_view id, const CheckpointStorage& storage) noexcept
{
  // A ULID is fetched by its own ref whatever the repository holds, a hex id only where checkpoint
  // refs are already present. Any other text falls to the branch.
  return is_ulid_checkpoint_id(id) || (storage.refs && is_hex_checkpoint_id(id));
}

} // namespace

bool fetches_branch(const std::vector<std::string>& ids, const CheckpointStorage& storage) noexcept
{
  // One id that needs the branch is enough; an empty list needs none.
  return std::any_of(
    ids.begin(), ids.end(), [&](const std::string& id) { return !fetches_ref(id, storage); });
}

std::string fetch_command(const std::vector<std::string>& ids, const CheckpointStorage& storage)
{
  std::vector<std::string> refspecs;
  for (const auto& id : ids) {
    // Only text that passed an id test is written into the command; other names merely add the
    // branch.
    if (fetches_ref(id, storage)) {
      const std::string ref = ref_of(std::string_view(id).substr(id.size() - 2), id);
      // The same name on both sides stores the ref where checkpoint_refs looks for it, and "+"
      // lets it be replaced even when the update is no fast-forward.
      std::string refspec = "+" + ref + ":" + ref;
      if (std::find(refspecs.begin(), refspecs.end(), refspec) == refspecs.end()) {
        refspecs.push_back(std::move(refspec));
      }
    }
  }
  if (fetches_branch(ids, storage)) {
    // Lands in origin's copy, which the lookup also asks, and leaves the local branch as it is. A
    // ULID together with a hex id, in a repository without checkpoint refs, gives two refspecs:
    // the ULID's ref and this one.
    refspecs.push_back("+" + std::string(k_branch_ref) + ":" + std::string(REMOTE_CHECKPOINT_BRANCH));
  }
  std::string command = "git fetch origin";
  for (const auto& refspec : refspecs) {
    command += " " + refspec;
  }
  return command;
}

} // namespace zelkor_precommit::agents::entire::detail
