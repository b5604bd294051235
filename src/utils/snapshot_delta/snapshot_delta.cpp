#include "utils/snapshot_delta/snapshot_delta.hpp"

#include "host/state_constants.hpp"
#include "utils/snapshot_delta/detail.hpp"

#include <algorithm>
#include <utility>

namespace zelkor_precommit::utils::snapshot_delta {

namespace {

using Object = Json::object_t;
using Members = Object::Container;

const Json null_value;

const Json& or_null(const Json* value)
{
  return value != nullptr ? *value : null_value;
}

std::string json_quoted(std::string_view text)
{
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ordered_json's own insertion searches the members linearly; every key written here is known to
// be new, so members go straight onto the underlying vector. Its elements hold a const key, so a
// reallocation would copy whole values: callers reserve the exact size first.
Members& members_of(Json& object)
{
  return object.get_ref<Object&>();
}

Json object_with_capacity(std::size_t size)
{
  Json object = Json::object();
  members_of(object).reserve(size);
  return object;
}

Json value_change(const Json& before, const Json& after)
{
  Json change = object_with_capacity(2);
  members_of(change).emplace_back("before", before);
  members_of(change).emplace_back("after", after);
  return change;
}

using Change = std::pair<std::string_view, Json>;

// An object of `changes` (keys distinct) with the keys ascending.
Json sorted_object(std::vector<Change>& changes)
{
  std::sort(
    changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.first < b.first; });
  Json object = object_with_capacity(changes.size());
  for (auto& [key, value] : changes) {
    members_of(object).emplace_back(std::string(key), std::move(value));
  }
  return object;
}

// "_status" first, then `members`; a member that is itself named "_status" takes the first place.
template<class Range, class Value>
Json record_change(std::string_view status, Range& members, Value value_of)
{
  Json change = object_with_capacity(members.size() + 1);
  Members& out = members_of(change);
  out.emplace_back("_status", std::string(status));
  for (auto& member : members) {
    if (member.first == "_status") {
      out.front().second = value_of(member);
    } else {
      out.emplace_back(member.first, value_of(member));
    }
  }
  return change;
}

std::vector<MemberView> sorted_members_of(const Json& object)
{
  const auto& members = object.get_ref<const Object&>();
  return sorted_members(members.begin(), members.end());
}

// Calls visit(key, old value or nullptr, new value or nullptr) for the union of the keys, ascending.
template<class Visit>
void merge_walk(const std::vector<MemberView>& olds, const std::vector<MemberView>& news, Visit visit)
{
  auto o = olds.begin();
  auto n = news.begin();
  while (o != olds.end() || n != news.end()) {
    if (n == news.end() || (o != olds.end() && o->key < n->key)) {
      visit(o->key, o->value, nullptr);
      ++o;
    } else if (o == olds.end() || n->key < o->key) {
      visit(n->key, nullptr, n->value);
      ++n;
    } else {
      visit(o->key, o->value, n->value);
      ++o;
      ++n;
    }
  }
}

void diff_field(std::string_view name,
                const Json& old_value,
                const Json& new_value,
                const Where& where,
                std::vector<Change>& changes);

// Field changes of two objects, absent when nothing changed.
MaybeJson diff_objects(const Json& old_entry, const Json& new_entry, const Where& where)
{
  const auto& olds = old_entry.get_ref<const Object&>();
  const auto& news = new_entry.get_ref<const Object&>();
  std::vector<Change> changes;
  // Entries written by one tool keep one field order: walk both in step while the names agree,
  // and only sort what is left after the first disagreement.
  auto o = olds.begin();
  auto n = news.begin();
  for (; o != olds.end() && n != news.end() && o->first == n->first; ++o, ++n) {
    diff_field(o->first, o->second, n->second, where, changes);
  }
  if (o != olds.end() || n != news.end()) {
    merge_walk(sorted_members(o, olds.end()),
               sorted_members(n, news.end()),
               [&](std::string_view key, const Json* old_value, const Json* new_value) {
                 diff_field(key, or_null(old_value), or_null(new_value), where, changes);
               });
  }
  if (changes.empty()) {
    return std::nullopt;
  }
  return sorted_object(changes);
}

void diff_field(std::string_view name,
                const Json& old_value,
                const Json& new_value,
                const Where& where,
                std::vector<Change>& changes)
{
  const FieldPath field{ name, where.field };
  const Where inner{ where.section, where.record, &field };
  if (old_value.is_object() && new_value.is_object()) {
    // No equality test first: the recursion finds "nothing changed" itself, and testing at every
    // level would walk a deep change once per level above it.
    if (auto change = diff_objects(old_value, new_value, inner)) {
      changes.emplace_back(name, std::move(*change));
    }
    return;
  }
  if (values_equal(old_value, new_value)) {
    return;
  }
  if (old_value.is_array() && new_value.is_array()) {
    changes.emplace_back(name, _diff_list(old_value, new_value, inner));
  } else {
    changes.emplace_back(name, value_change(old_value, new_value));
  }
}

// One distinct element of an array: its first occurrence and how often it occurs.
struct Tally
{
  ElementKey key;
  const Json* first = nullptr;
  std::size_t first_index = 0;
  std::size_t count = 0;
};

std::vector<Tally> tally(const Json& list, std::string_view side, const Where& where)
{
  struct Occurrence
  {
    ElementKey key;
    std::size_t index;
  };
  const auto& elements = list.get_ref<const Json::array_t&>();
  std::vector<Occurrence> occurrences(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!element_key(elements[i], occurrences[i].key)) {
      const std::string place = describe(where);
      throw TypeError((place.empty() ? "" : place + ": ") + "the " + std::string(side) + " array holds " +
                      std::string(kind_name(elements[i])) + " at index " + std::to_string(i) +
                      ", which cannot be compared regardless of order");
    }
    occurrences[i].index = i;
  }
  std::sort(occurrences.begin(), occurrences.end(), [](const Occurrence& a, const Occurrence& b) {
    if (a.key < b.key) {
      return true;
    }
    return !(b.key < a.key) && a.index < b.index;
  });
  std::vector<Tally> tallies;
  for (const Occurrence& occurrence : occurrences) {
    if (tallies.empty() || !(tallies.back().key == occurrence.key)) {
      tallies.push_back({ occurrence.key, &elements[occurrence.index], occurrence.index, 0 });
    }
    ++tallies.back().count;
  }
  return tallies;
}

struct Surplus
{
  const Json* element;
  std::size_t first_index;
  std::size_t copies;
  std::string text; // empty for strings, which order by their own characters

  std::string_view order_text() const
  {
    return element->is_string() ? std::string_view(element->get_ref<const std::string&>()) : text;
  }
};

Json ordered_copies(std::vector<Surplus>& surplus)
{
  for (Surplus& s : surplus) {
    if (!s.element->is_string()) {
      s.text = text_form(*s.element);
    }
  }
  // Equal texts keep the order of first appearance; the copies of one element come out together.
  std::sort(surplus.begin(), surplus.end(), [](const Surplus& a, const Surplus& b) {
    const int order = a.order_text().compare(b.order_text());
    return order < 0 || (order == 0 && a.first_index < b.first_index);
  });
  std::size_t total = 0;
  for (const Surplus& s : surplus) {
    total += s.copies;
  }
  Json list = Json::array();
  auto& out = list.get_ref<Json::array_t&>();
  out.reserve(total);
  for (const Surplus& s : surplus) {
    out.insert(out.end(), s.copies, *s.element);
  }
  return list;
}

bool starts_with_container_or_null(const Json& list)
{
  if (list.empty()) {
    return false;
  }
  const Json& first = list.front();
  return !(first.is_string() || first.is_number() || first.is_boolean());
}

const Object& require_object(const Json& value)
{
  if (!value.is_object()) {
    throw TypeError("expected an object, got " + std::string(kind_name(value)));
  }
  return value.get_ref<const Object&>();
}

enum class Side
{
  old_snapshot,
  new_snapshot,
};

std::string side_name(Side side)
{
  return side == Side::old_snapshot ? "old" : "new";
}

// A snapshot member read as an object: missing or empty-like is the empty object; any other
// value that is not an object is refused rather than silently read as empty.
const Json& object_member(const Json& holder, std::string_view name, std::string_view label, Side side)
{
  static const Json empty = Json::object();
  const Json* value = find_member(holder, name);
  if (value == nullptr || !is_set(*value)) {
    return empty;
  }
  if (!value->is_object()) {
    throw TypeError(std::string(label) + " of the " + side_name(side) + " snapshot is " +
                    std::string(kind_name(*value)) + ", not an object");
  }
  return *value;
}

const Json& metadata_of(const Json& state, Side side)
{
  static const Json empty = Json::object();
  const Json* value = find_member(state, "metadata");
  if (value == nullptr) {
    return empty;
  }
  if (!value->is_object()) {
    throw TypeError("\"metadata\" of the " + side_name(side) + " snapshot is " +
                    std::string(kind_name(*value)) + ", not an object");
  }
  return *value;
}

} // namespace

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
    for (const FieldPath* f = where.field; f != nullptr; f = f->parent) {
      chain.push_back(f->name);
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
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
  require_object(old_dict);
  require_object(new_dict);
  std::vector<Change> changes;
  merge_walk(sorted_members_of(old_dict),
             sorted_members_of(new_dict),
             [&](std::string_view key, const Json* old_value, const Json* new_value) {
               if (!values_equal(or_null(old_value), or_null(new_value))) {
                 changes.emplace_back(key, value_change(or_null(old_value), or_null(new_value)));
               }
             });
  // Already ascending: the walk visits keys in order.
  Json map = object_with_capacity(changes.size());
  for (auto& [key, value] : changes) {
    members_of(map).emplace_back(std::string(key), std::move(value));
  }
  return map;
}

Json _diff_record_section(const Json& old_section, const Json& new_section, std::string_view section)
{
  const Object& olds = require_object(old_section);
  require_object(new_section);
  const std::vector<MemberView> old_view = sorted_members_of(old_section);
  const std::vector<MemberView> new_view = sorted_members_of(new_section);

  // Pair the records by key first, then compare the pairs in the old document's own order:
  // visiting large sections in key order jumps around memory and costs more than the comparing.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  struct Step
  {
    std::string_view key;
    std::size_t old_index; // none: only in the new section
    const Json* new_entry; // null: only in the old section
  };
  std::vector<Step> steps;
  steps.reserve(std::max(old_view.size(), new_view.size()));
  std::vector<const Json*> counterpart(olds.size(), nullptr);
  auto o = old_view.begin();
  auto n = new_view.begin();
  while (o != old_view.end() || n != new_view.end()) {
    if (n == new_view.end() || (o != old_view.end() && o->key < n->key)) {
      steps.push_back({ o->key, o->index, nullptr });
      ++o;
    } else if (o == old_view.end() || n->key < o->key) {
      steps.push_back({ n->key, none, n->value });
      ++n;
    } else {
      steps.push_back({ o->key, o->index, n->value });
      counterpart[o->index] = n->value;
      ++o;
      ++n;
    }
  }

  std::vector<MaybeJson> modified(olds.size());
  std::size_t index = 0;
  for (auto it = olds.begin(); it != olds.end(); ++it, ++index) {
    if (counterpart[index] != nullptr) {
      modified[index] = _diff_entry(it->second, *counterpart[index], Where{ section, it->first, nullptr });
    }
  }

  std::vector<Change> changes;
  for (const Step& step : steps) {
    if (step.new_entry == nullptr) {
      Json removed = object_with_capacity(1);
      members_of(removed).emplace_back("_status", "removed");
      changes.emplace_back(step.key, std::move(removed));
    } else if (step.old_index == none) {
      if (!step.new_entry->is_object()) {
        throw TypeError(describe(Where{ section, step.key, nullptr }) + ": the added entry is " +
                        std::string(kind_name(*step.new_entry)) + ", not an object");
      }
      const auto& fields = step.new_entry->get_ref<const Object&>();
      changes.emplace_back(step.key,
                           record_change("added", fields, [](const auto& member) { return member.second; }));
    } else if (MaybeJson& change = modified[step.old_index]) {
      auto& fields = members_of(*change);
      changes.emplace_back(
        step.key, record_change("modified", fields, [](auto& member) { return std::move(member.second); }));
    }
  }
  Json map = object_with_capacity(changes.size());
  for (auto& [key, value] : changes) {
    members_of(map).emplace_back(std::string(key), std::move(value));
  }
  return map;
}

MaybeJson _diff_entry(const Json& old_entry, const Json& new_entry, const Where& where)
{
  if (old_entry.is_object() && new_entry.is_object()) {
    return diff_objects(old_entry, new_entry, where);
  }
  if (values_equal(old_entry, new_entry)) {
    return std::nullopt;
  }
  return value_change(old_entry, new_entry);
}

Json _diff_list(const Json& old_list, const Json& new_list, const Where& where)
{
  if (starts_with_container_or_null(old_list) || starts_with_container_or_null(new_list)) {
    return values_equal(old_list, new_list) ? Json::object() : value_change(old_list, new_list);
  }
  const std::vector<Tally> olds = tally(old_list, "old", where);
  const std::vector<Tally> news = tally(new_list, "new", where);
  std::vector<Surplus> gained;
  std::vector<Surplus> lost;
  auto o = olds.begin();
  auto n = news.begin();
  while (o != olds.end() || n != news.end()) {
    if (n == news.end() || (o != olds.end() && o->key < n->key)) {
      lost.push_back({ o->first, o->first_index, o->count, {} });
      ++o;
    } else if (o == olds.end() || n->key < o->key) {
      gained.push_back({ n->first, n->first_index, n->count, {} });
      ++n;
    } else {
      if (n->count > o->count) {
        gained.push_back({ n->first, n->first_index, n->count - o->count, {} });
      } else if (o->count > n->count) {
        lost.push_back({ o->first, o->first_index, o->count - n->count, {} });
      }
      ++o;
      ++n;
    }
  }
  Json change = object_with_capacity(2);
  if (!gained.empty()) {
    members_of(change).emplace_back("added", ordered_copies(gained));
  }
  if (!lost.empty()) {
    members_of(change).emplace_back("removed", ordered_copies(lost));
  }
  return change;
}

Json compute_snapshot_delta(const Json& old_state, const Json& new_state)
{
  static const Json empty = Json::object();
  const Json& old_snapshot = old_state.is_object() ? old_state : empty;
  const Json& new_snapshot = new_state.is_object() ? new_state : empty;

  std::vector<std::pair<std::string_view, Json>> parts;
  // Each side is read before the pair is compared, so that of two faults the old side's is the
  // one reported.
  const Json& old_metadata = metadata_of(old_snapshot, Side::old_snapshot);
  const Json& new_metadata = metadata_of(new_snapshot, Side::new_snapshot);
  Json metadata = _diff_scalar_dict(old_metadata, new_metadata);
  if (!metadata.empty()) {
    parts.emplace_back("metadata", std::move(metadata));
  }
  for (const std::string_view name : state_constants::RECORD_SECTIONS) {
    const std::string label = "section " + json_quoted(name);
    const Json& old_section = object_member(old_snapshot, name, label, Side::old_snapshot);
    const Json& new_section = object_member(new_snapshot, name, label, Side::new_snapshot);
    Json section = _diff_record_section(old_section, new_section, name);
    if (!section.empty()) {
      parts.emplace_back(name, std::move(section));
    }
  }
  const Json& old_model = object_member(old_snapshot, "data_model", "\"data_model\"", Side::old_snapshot);
  const Json& new_model = object_member(new_snapshot, "data_model", "\"data_model\"", Side::new_snapshot);
  const std::string_view entities_label = "\"entities\" of \"data_model\"";
  const Json& old_entities = object_member(old_model, "entities", entities_label, Side::old_snapshot);
  const Json& new_entities = object_member(new_model, "entities", entities_label, Side::new_snapshot);
  Json entities = _diff_record_section(old_entities, new_entities, "data_model.entities");
  if (!entities.empty()) {
    Json model = object_with_capacity(1);
    members_of(model).emplace_back("entities", std::move(entities));
    parts.emplace_back("data_model", std::move(model));
  }

  Json delta = object_with_capacity(parts.size());
  for (auto& [key, value] : parts) {
    members_of(delta).emplace_back(std::string(key), std::move(value));
  }
  return delta;
}

Json compute_snapshot_delta(const MaybeJson& old_state, const MaybeJson& new_state)
{
  return compute_snapshot_delta(old_state ? *old_state : null_value, new_state ? *new_state : null_value);
}

} // namespace zelkor_precommit::utils::snapshot_delta
