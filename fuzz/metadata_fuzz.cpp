// A root manifest and session metadata documents (separated by lines of "---") into the
// composition of the checkpoint metadata and the token-usage resolution.
//
// Documents are read as the reader reads them from git (lenient UTF-8, nesting bounded, invalid
// JSON dropped). The composition is only ever called with a root that is an object, so other
// roots are fed to the token functions alone.
//
// Properties: nothing throws; the inputs are unchanged; the composed map keeps the root's members
// in their order, then the identity members the primary session adds, and always holds
// "token_usage" (the resolved usage, or null); the summed usage has exactly the five counted
// keys in order, each the saturated sum of their integers; the non-zero test and the resolution
// agree with their rules.

#include "agents/entire/core/text_lines.hpp"
#include "agents/entire/find/git_access.hpp"
#include "agents/entire/read/checkpoint_metadata.hpp"
#include "agents/entire/read/token_usage.hpp"
#include "fuzz_check.hpp"
#include "host/agents/base.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace entire = zelkor_precommit::agents::entire;
namespace base = zelkor_precommit::agents::base;
using zelkor_precommit::find_member;
using zelkor_precommit::Json;
using zelkor_precommit::MaybeJson;

namespace {

MaybeJson read_document(std::string_view bytes)
{
  return entire::detail::parse_branch_json(std::string(bytes));
}

bool nonzero_by_rule(const Json* usage)
{
  if (usage == nullptr || !usage->is_object()) {
    return false;
  }
  for (const auto key : entire::detail::TOKEN_KEYS) {
    if (base::safe_int(find_member(*usage, key)) != 0) {
      return true;
    }
  }
  return false;
}

void check_sum(const Json& summed, const std::vector<const Json*>& usages)
{
  FUZZ_CHECK(summed.is_object() && summed.size() == entire::detail::TOKEN_KEYS.size(), "exactly five keys");
  std::size_t i = 0;
  for (const auto& [key, value] : summed.items()) {
    const std::string_view name = entire::detail::TOKEN_KEYS[i];
    FUZZ_CHECK(key == name, "the five keys in order");
    FUZZ_CHECK(value.is_number_integer(), "sums are integers");
    std::int64_t total = 0;
    for (const Json* usage : usages) {
      if (usage != nullptr && usage->is_object()) {
        total = base::saturating_add(total, base::safe_int(find_member(*usage, name)));
      }
    }
    FUZZ_CHECK(value.get<std::int64_t>() == total, "each sum adds the members' integers");
    ++i;
  }
}

void check_resolution(const MaybeJson& resolved,
                      const Json* root_tu,
                      const std::vector<const Json*>& session_tus)
{
  if (nonzero_by_rule(root_tu)) {
    FUZZ_CHECK(resolved && *resolved == *root_tu, "a non-zero root wins unchanged");
    return;
  }
  const Json summed = entire::_sum_token_usages(session_tus);
  if (nonzero_by_rule(&summed)) {
    FUZZ_CHECK(resolved && *resolved == summed, "else a non-zero sum");
  } else if (root_tu != nullptr && root_tu->is_object()) {
    FUZZ_CHECK(resolved && *resolved == *root_tu, "else the root object unchanged");
  } else {
    FUZZ_CHECK(!resolved, "else absent");
  }
}

void check_composed(const Json& composed, const Json& root, const Json* session0, const MaybeJson& resolved)
{
  FUZZ_CHECK(composed.is_object(), "the composed metadata is an object");
  const Json* token_usage = find_member(composed, "token_usage");
  FUZZ_CHECK(token_usage != nullptr, "\"token_usage\" is always present");
  FUZZ_CHECK(resolved ? *token_usage == *resolved : token_usage->is_null(),
             "\"token_usage\" is the resolved usage");

  // Expected order: the root's members, then new identity keys of the primary session, then
  // "token_usage" when neither had it.
  std::vector<std::string> order;
  for (const auto& [key, value] : root.items()) {
    order.push_back(key);
  }
  const auto has = [&](std::string_view key) {
    return std::find(order.begin(), order.end(), key) != order.end();
  };
  if (session0 != nullptr && session0->is_object()) {
    for (const auto key : entire::detail::IDENTITY_KEYS) {
      if (const Json* value = find_member(*session0, key)) {
        FUZZ_CHECK(composed[std::string(key)] == *value, "the primary session's identity wins");
        if (!has(key)) {
          order.emplace_back(key);
        }
      }
    }
  }
  if (!has("token_usage")) {
    order.emplace_back("token_usage");
  }
  FUZZ_CHECK(composed.size() == order.size(), "no member lost or added");
  std::size_t i = 0;
  for (const auto& [key, value] : composed.items()) {
    FUZZ_CHECK(key == order[i], "members keep their places");
    ++i;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const auto pieces = zelkor_fuzz::split_documents(zelkor_fuzz::as_text(data, size), 8);
  const MaybeJson root = read_document(pieces.front());
  std::vector<Json> session_metas;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    // The reader keeps only objects; anything else here tests that the composition skips it.
    if (MaybeJson meta = read_document(pieces[i])) {
      session_metas.push_back(std::move(*meta));
    }
  }

  const MaybeJson root_before = root;
  const std::vector<Json> metas_before = session_metas;
  try {
    const Json* root_tu = root ? find_member(*root, "token_usage") : nullptr;
    std::vector<const Json*> session_tus;
    for (const Json& meta : session_metas) {
      if (meta.is_object()) {
        session_tus.push_back(find_member(meta, "token_usage"));
      }
    }
    FUZZ_CHECK(entire::_tu_nonzero(root_tu) == nonzero_by_rule(root_tu), "the non-zero test");
    check_sum(entire::_sum_token_usages(session_tus), session_tus);
    const MaybeJson resolved = entire::_resolve_tokens(root_tu, session_tus);
    check_resolution(resolved, root_tu, session_tus);

    if (root && root->is_object()) {
      const Json* session0 = nullptr;
      for (const Json& meta : session_metas) {
        if (meta.is_object()) {
          session0 = &meta;
          break;
        }
      }
      const Json composed = entire::_compose_metadata(*root, session0, session_metas);
      check_composed(composed, *root, session0, resolved);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception escaped: %s\n", e.what());
    FUZZ_CHECK(false, "never throws");
  }
  FUZZ_CHECK(root == root_before && session_metas == metas_before, "inputs unchanged");
  return 0;
}
