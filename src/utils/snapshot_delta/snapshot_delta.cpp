/*
 * Runs the diff templates on Json trees by wrapping the arguments in TreeView, which copies
 * nothing, and builds the quoted names and places that TypeError messages carry.
 */
#include "utils/snapshot_delta/snapshot_delta.hpp"

#include "utils/snapshot_delta/diff.hpp"
#include "utils/snapshot_delta/tree_view.hpp"

#include <vector>

namespace zelkor_precommit::utils::snapshot_delta {

std::string json_quoted(std::string_view text)
{
  // Invalid UTF-8 is replaced, not thrown on, so a malformed key cannot swap the TypeError being
  // built for another exception.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Where& where)
{
  std::string out;
  if (!where.section.empty()) {
    out += "section " + json_quoted(where.section);
  }
  if (where.record) {
    out += (out.empty() ? "record " : ", record ") + json_quoted(*where.record);
  }
  if (where.field != nullptr) {
    std::vector<std::string_view> chain;
    // The links run from the innermost field outwards, so the names are joined in reverse: c with
    // parent b gives "b.c".
    for (const FieldPath* f = where.field; f != nullptr; f = f->parent) {
      chain.push_back(f->name);
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      // The second test keeps the dot after an empty outermost name: "" then "x" gives ".x".
      if (!path.empty() || it != chain.rbegin()) {
        path += '.';
      }
      path += *it;
    }
    out += (out.empty() ? "field " : ", field ") + json_quoted(path);
  }
  return out;
}

Json _diff_scalar_dict(const Json& old_dict, const Json& new_dict)
{
  // Both optionals hold a value here, so a null argument is refused with TypeError, not read as
  // empty.
  return _diff_scalar_dict(ObjectOrEmpty<TreeView>(old_dict), ObjectOrEmpty<TreeView>(new_dict));
}

Json _diff_record_section(const Json& old_section, const Json& new_section, std::string_view section)
{
  return _diff_record_section(
    ObjectOrEmpty<TreeView>(old_section), ObjectOrEmpty<TreeView>(new_section), section);
}

MaybeJson _diff_entry(const Json& old_entry, const Json& new_entry, const Where& where)
{
  return _diff_entry(TreeView(old_entry), TreeView(new_entry), where);
}

Json _diff_list(const Json& old_list, const Json& new_list, const Where& where)
{
  return _diff_list(TreeView(old_list), TreeView(new_list), where);
}

Json compute_snapshot_delta(const Json& old_state, const Json& new_state)
{
  return snapshot_delta_of(TreeView(old_state), TreeView(new_state));
}

Json compute_snapshot_delta(const MaybeJson& old_state, const MaybeJson& new_state)
{
  // A default view reads as null, which the diff takes as an empty snapshot.
  return snapshot_delta_of(old_state ? TreeView(*old_state) : TreeView(),
                           new_state ? TreeView(*new_state) : TreeView());
}

} // namespace zelkor_precommit::utils::snapshot_delta
