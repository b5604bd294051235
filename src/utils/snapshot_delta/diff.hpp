#pragma once

// The state diff over any view (see tree_view.hpp), so that a Json tree and a parsed document
// are compared by one algorithm and give the same delta.

#include "host/state_constants.hpp"
#include "utils/snapshot_delta/snapshot_delta.hpp"
#include "utils/snapshot_delta/values.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelkor_precommit::utils::snapshot_delta {

// A snapshot member read as an object, where absent stands for the empty object.
template<class V>
using ObjectOrEmpty = std::optional<V>;

// "\"text\"" as JSON writes it, for messages.
std::string json_quoted(std::string_view text);

using Members = Json::object_t::Container;

// ordered_json's own insertion searches the members linearly; every key written here is known to
// be new, so members go straight onto the underlying vector. Its elements hold a const key, so a
// reallocation would copy whole values: callers reserve the exact size first.
inline Members& members_of(Json& object)
{
  return object.get_ref<Json::object_t&>();
}

inline Json object_with_capacity(std::size_t size)
{
  Json object = Json::object();
  members_of(object).reserve(size);
  return object;
}

template<class V>
Json value_change(const V& before, const V& after)
{
  Json change = object_with_capacity(2);
  members_of(change).emplace_back("before", before.to_json());
  members_of(change).emplace_back("after", after.to_json());
  return change;
}

using Change = std::pair<std::string_view, Json>;

// An object of `changes` (keys distinct) in their order.
inline Json object_of(std::vector<Change>& changes)
{
  Json object = object_with_capacity(changes.size());
  for (auto& [key, value] : changes) {
    members_of(object).emplace_back(std::string(key), std::move(value));
  }
  return object;
}

// An object of `changes` (keys distinct) with the keys ascending.
inline Json sorted_object(std::vector<Change>& changes)
{
  std::sort(
    changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.first < b.first; });
  return object_of(changes);
}

// A record change: "_status" first, then the members added with put(); a member that is itself
// named "_status" takes the first place.
class RecordChange
{
public:
  RecordChange(std::string_view status, std::size_t members)
    : m_change(object_with_capacity(members + 1))
  {
    members_of(m_change).emplace_back("_status", std::string(status));
  }

  void put(std::string_view key, Json value)
  {
    Members& out = members_of(m_change);
    if (key == "_status") {
      out.front().second = std::move(value);
    } else {
      out.emplace_back(std::string(key), std::move(value));
    }
  }

  Json take() { return std::move(m_change); }

private:
  Json m_change;
};

template<class V>
std::vector<Member<V>> sorted_members_of(const ObjectOrEmpty<V>& object)
{
  return object ? sorted_members_of(*object) : std::vector<Member<V>>();
}

// Calls visit(key, old value or nullptr, new value or nullptr) for the union of the keys, ascending.
template<class V, class Visit>
void merge_walk(const std::vector<Member<V>>& olds, const std::vector<Member<V>>& news, Visit visit)
{
  auto o = olds.begin();
  auto n = news.begin();
  while (o != olds.end() || n != news.end()) {
    if (n == news.end() || (o != olds.end() && o->key < n->key)) {
      visit(o->key, &o->value, nullptr);
      ++o;
    } else if (o == olds.end() || n->key < o->key) {
      visit(n->key, nullptr, &n->value);
      ++n;
    } else {
      visit(o->key, &o->value, &n->value);
      ++o;
      ++n;
    }
  }
}

template<class V>
const V& or_null(const V* value)
{
  static const V null;
  return value != nullptr ? *value : null;
}

template<class V>
Json _diff_list(const V& old_list, const V& new_list, const Where& where);

template<class V>
void diff_field(std::string_view name,
                const V& old_value,
                const V& new_value,
                const Where& where,
                std::vector<Change>& changes);

// Field changes of two objects, absent when nothing changed.
template<class V>
MaybeJson diff_objects(const V& old_entry, const V& new_entry, const Where& where)
{
  const auto olds = old_entry.members();
  const auto news = new_entry.members();
  std::vector<Change> changes;
  // Entries written by one tool keep one field order: walk both in step while the names agree,
  // and only sort what is left after the first disagreement.
  auto o = olds.begin();
  auto n = news.begin();
  for (; o != olds.end() && n != news.end() && same_text(o.key(), n.key()); ++o, ++n) {
    diff_field(o.key(), o.value(), n.value(), where, changes);
  }
  if (o != olds.end() || n != news.end()) {
    merge_walk<V>(sorted_members<V>(o, olds.end()),
                  sorted_members<V>(n, news.end()),
                  [&](std::string_view key, const V* old_value, const V* new_value) {
                    diff_field(key, or_null(old_value), or_null(new_value), where, changes);
                  });
  }
  if (changes.empty()) {
    return std::nullopt;
  }
  return sorted_object(changes);
}

template<class V>
void diff_field(std::string_view name,
                const V& old_value,
                const V& new_value,
                const Where& where,
                std::vector<Change>& changes)
{
  const FieldPath field{ name, where.field };
  const Where inner{ where.section, where.record, &field };
  const Kind old_kind = old_value.kind();
  const Kind new_kind = new_value.kind();
  if (old_kind == Kind::object && new_kind == Kind::object) {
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
  if (old_kind == Kind::array && new_kind == Kind::array) {
    changes.emplace_back(name, _diff_list(old_value, new_value, inner));
  } else {
    changes.emplace_back(name, value_change(old_value, new_value));
  }
}

// One distinct element of an array: its first occurrence and how often it occurs.
template<class V>
struct Tally
{
  ElementKey key;
  V first;
  std::size_t first_index = 0;
  std::size_t count = 0;
};

template<class V>
std::vector<Tally<V>> tally(const V& list, std::string_view side, const Where& where)
{
  struct Occurrence
  {
    ElementKey key;
    std::size_t index;
    V element;
  };
  std::vector<Occurrence> occurrences;
  occurrences.reserve(list.size());
  for (const V element : list.elements()) {
    Occurrence occurrence{ {}, occurrences.size(), element };
    if (!element_key(element, occurrence.key)) {
      const std::string place = describe(where);
      throw TypeError((place.empty() ? "" : place + ": ") + "the " + std::string(side) + " array holds " +
                      std::string(kind_name(element)) + " at index " + std::to_string(occurrence.index) +
                      ", which cannot be compared regardless of order");
    }
    occurrences.push_back(occurrence);
  }
  std::sort(occurrences.begin(), occurrences.end(), [](const Occurrence& a, const Occurrence& b) {
    if (a.key < b.key) {
      return true;
    }
    return !(b.key < a.key) && a.index < b.index;
  });
  std::vector<Tally<V>> tallies;
  for (const Occurrence& occurrence : occurrences) {
    if (tallies.empty() || !(tallies.back().key == occurrence.key)) {
      tallies.push_back({ occurrence.key, occurrence.element, occurrence.index, 0 });
    }
    ++tallies.back().count;
  }
  return tallies;
}

template<class V>
struct Surplus
{
  V element;
  std::size_t first_index;
  std::size_t copies;
  std::string text; // empty for strings, which order by their own characters

  std::string_view order_text() const { return element.kind() == Kind::string ? element.string() : text; }
};

template<class V>
Json ordered_copies(std::vector<Surplus<V>>& surplus)
{
  for (Surplus<V>& s : surplus) {
    if (s.element.kind() != Kind::string) {
      s.text = text_form(s.element);
    }
  }
  // Equal texts keep the order of first appearance; the copies of one element come out together.
  std::sort(surplus.begin(), surplus.end(), [](const Surplus<V>& a, const Surplus<V>& b) {
    const int order = a.order_text().compare(b.order_text());
    return order < 0 || (order == 0 && a.first_index < b.first_index);
  });
  std::size_t total = 0;
  for (const Surplus<V>& s : surplus) {
    total += s.copies;
  }
  Json list = Json::array();
  auto& out = list.get_ref<Json::array_t&>();
  out.reserve(total);
  for (const Surplus<V>& s : surplus) {
    out.insert(out.end(), s.copies, s.element.to_json());
  }
  return list;
}

template<class V>
bool starts_with_container_or_null(const V& list)
{
  if (list.size() == 0) {
    return false;
  }
  switch ((*list.elements().begin()).kind()) {
    case Kind::boolean:
    case Kind::signed_integer:
    case Kind::unsigned_integer:
    case Kind::real:
    case Kind::string:
      return false;
    default:
      return true;
  }
}

template<class V>
void require_object(const V& value)
{
  if (value.kind() != Kind::object) {
    throw TypeError("expected an object, got " + std::string(kind_name(value)));
  }
}

enum class Side
{
  old_snapshot,
  new_snapshot,
};

inline std::string side_name(Side side)
{
  return side == Side::old_snapshot ? "old" : "new";
}

// A snapshot member read as an object: missing or empty-like is the empty object; any other
// value that is not an object is refused rather than silently read as empty.
template<class V>
ObjectOrEmpty<V> object_member(const ObjectOrEmpty<V>& holder,
                               std::string_view name,
                               std::string_view label,
                               Side side)
{
  const std::optional<V> value = holder ? holder->find(name) : std::nullopt;
  if (!value || !is_set(*value)) {
    return std::nullopt;
  }
  if (value->kind() != Kind::object) {
    throw TypeError(std::string(label) + " of the " + side_name(side) + " snapshot is " +
                    std::string(kind_name(*value)) + ", not an object");
  }
  return value;
}

template<class V>
ObjectOrEmpty<V> metadata_of(const ObjectOrEmpty<V>& state, Side side)
{
  const std::optional<V> value = state ? state->find("metadata") : std::nullopt;
  if (value && value->kind() != Kind::object) {
    throw TypeError("\"metadata\" of the " + side_name(side) + " snapshot is " +
                    std::string(kind_name(*value)) + ", not an object");
  }
  return value;
}

template<class V>
Json _diff_scalar_dict(const ObjectOrEmpty<V>& old_dict, const ObjectOrEmpty<V>& new_dict)
{
  if (old_dict) {
    require_object(*old_dict);
  }
  if (new_dict) {
    require_object(*new_dict);
  }
  std::vector<Change> changes;
  merge_walk<V>(sorted_members_of(old_dict),
                sorted_members_of(new_dict),
                [&](std::string_view key, const V* old_value, const V* new_value) {
                  if (!values_equal(or_null(old_value), or_null(new_value))) {
                    changes.emplace_back(key, value_change(or_null(old_value), or_null(new_value)));
                  }
                });
  // Already ascending: the walk visits keys in order.
  return object_of(changes);
}

template<class V>
MaybeJson _diff_entry(const V& old_entry, const V& new_entry, const Where& where)
{
  if (old_entry.kind() == Kind::object && new_entry.kind() == Kind::object) {
    return diff_objects(old_entry, new_entry, where);
  }
  if (values_equal(old_entry, new_entry)) {
    return std::nullopt;
  }
  return value_change(old_entry, new_entry);
}

template<class V>
std::vector<Member<V>> members_in_order_of(const ObjectOrEmpty<V>& object)
{
  if (!object) {
    return {};
  }
  const auto members = object->members();
  return members_in_order<V>(members.begin(), members.end(), object->size());
}

template<class V>
Json _diff_record_section(const ObjectOrEmpty<V>& old_section,
                          const ObjectOrEmpty<V>& new_section,
                          std::string_view section)
{
  if (old_section) {
    require_object(*old_section);
  }
  if (new_section) {
    require_object(*new_section);
  }
  const std::vector<Member<V>> olds = members_in_order_of(old_section);
  const std::vector<Member<V>> news = members_in_order_of(new_section);

  // Pair the records by key. Two snapshots of one project mostly list their records in one
  // order, so the sections are walked in step, a record added or removed on one side skipped by
  // looking one ahead; only the records left over are sorted and matched by key. Keys are unique
  // on each side, so a record paired in step has no other partner.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> partner(olds.size(), none);
  std::vector<bool> paired(news.size(), false);
  std::vector<Member<V>> loose_olds;
  std::vector<Member<V>> loose_news;
  const auto pair = [&](std::size_t o, std::size_t n) {
    partner[o] = n;
    paired[n] = true;
  };
  std::size_t o = 0;
  std::size_t n = 0;
  while (o < olds.size() && n < news.size()) {
    if (same_text(olds[o].key, news[n].key)) {
      pair(o++, n++);
    } else if (n + 1 < news.size() && same_text(olds[o].key, news[n + 1].key)) {
      loose_news.push_back(news[n++]);
    } else if (o + 1 < olds.size() && same_text(olds[o + 1].key, news[n].key)) {
      loose_olds.push_back(olds[o++]);
    } else {
      loose_olds.push_back(olds[o++]);
      loose_news.push_back(news[n++]);
    }
  }
  loose_olds.insert(loose_olds.end(), olds.begin() + static_cast<std::ptrdiff_t>(o), olds.end());
  loose_news.insert(loose_news.end(), news.begin() + static_cast<std::ptrdiff_t>(n), news.end());
  order_by_key(loose_olds);
  order_by_key(loose_news);
  for (auto lo = loose_olds.begin(), ln = loose_news.begin();
       lo != loose_olds.end() && ln != loose_news.end();) {
    if (lo->key < ln->key) {
      ++lo;
    } else if (ln->key < lo->key) {
      ++ln;
    } else {
      pair(lo++->index, ln++->index);
    }
  }

  // Compare the pairs in the old document's own order: its values lie in memory in that order.
  std::vector<MaybeJson> modified(olds.size());
  for (std::size_t i = 0; i < olds.size(); ++i) {
    if (partner[i] != none) {
      modified[i] =
        _diff_entry(olds[i].value, news[partner[i]].value, Where{ section, olds[i].key, nullptr });
    }
  }

  // The changed records in key order.
  struct Step
  {
    std::string_view key;
    std::size_t old_index; // none: only in the new section
    std::size_t new_index; // none: only in the old section
  };
  std::vector<Step> steps;
  for (std::size_t i = 0; i < olds.size(); ++i) {
    if (partner[i] == none) {
      steps.push_back({ olds[i].key, i, none });
    } else if (modified[i]) {
      steps.push_back({ olds[i].key, i, partner[i] });
    }
  }
  for (std::size_t i = 0; i < news.size(); ++i) {
    if (!paired[i]) {
      steps.push_back({ news[i].key, none, i });
    }
  }
  std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.key < b.key; });

  std::vector<Change> changes;
  changes.reserve(steps.size());
  for (const Step& step : steps) {
    if (step.new_index == none) {
      RecordChange removed("removed", 0);
      changes.emplace_back(step.key, removed.take());
    } else if (step.old_index == none) {
      const V& entry = news[step.new_index].value;
      if (entry.kind() != Kind::object) {
        throw TypeError(describe(Where{ section, step.key, nullptr }) + ": the added entry is " +
                        std::string(kind_name(entry)) + ", not an object");
      }
      RecordChange added("added", entry.size());
      const auto fields = entry.members();
      for (auto it = fields.begin(); it != fields.end(); ++it) {
        added.put(it.key(), it.value().to_json());
      }
      changes.emplace_back(step.key, added.take());
    } else {
      Members& fields = members_of(*modified[step.old_index]);
      RecordChange record("modified", fields.size());
      for (auto& [key, value] : fields) {
        record.put(key, std::move(value));
      }
      changes.emplace_back(step.key, record.take());
    }
  }
  return object_of(changes);
}

template<class V>
Json _diff_list(const V& old_list, const V& new_list, const Where& where)
{
  if (starts_with_container_or_null(old_list) || starts_with_container_or_null(new_list)) {
    return values_equal(old_list, new_list) ? Json::object() : value_change(old_list, new_list);
  }
  const std::vector<Tally<V>> olds = tally(old_list, "old", where);
  const std::vector<Tally<V>> news = tally(new_list, "new", where);
  std::vector<Surplus<V>> gained;
  std::vector<Surplus<V>> lost;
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

// compute_snapshot_delta for two snapshots read through views.
template<class V>
Json snapshot_delta_of(const V& old_state, const V& new_state)
{
  const ObjectOrEmpty<V> old_snapshot =
    old_state.kind() == Kind::object ? ObjectOrEmpty<V>(old_state) : std::nullopt;
  const ObjectOrEmpty<V> new_snapshot =
    new_state.kind() == Kind::object ? ObjectOrEmpty<V>(new_state) : std::nullopt;

  std::vector<Change> parts;
  // Each side is read before the pair is compared, so that of two faults the old side's is the
  // one reported.
  const ObjectOrEmpty<V> old_metadata = metadata_of(old_snapshot, Side::old_snapshot);
  const ObjectOrEmpty<V> new_metadata = metadata_of(new_snapshot, Side::new_snapshot);
  Json metadata = _diff_scalar_dict(old_metadata, new_metadata);
  if (!metadata.empty()) {
    parts.emplace_back("metadata", std::move(metadata));
  }
  for (const std::string_view name : state_constants::RECORD_SECTIONS) {
    const std::string label = "section " + json_quoted(name);
    const ObjectOrEmpty<V> old_section = object_member(old_snapshot, name, label, Side::old_snapshot);
    const ObjectOrEmpty<V> new_section = object_member(new_snapshot, name, label, Side::new_snapshot);
    Json section = _diff_record_section(old_section, new_section, name);
    if (!section.empty()) {
      parts.emplace_back(name, std::move(section));
    }
  }
  const ObjectOrEmpty<V> old_model =
    object_member(old_snapshot, "data_model", "\"data_model\"", Side::old_snapshot);
  const ObjectOrEmpty<V> new_model =
    object_member(new_snapshot, "data_model", "\"data_model\"", Side::new_snapshot);
  const std::string_view entities_label = "\"entities\" of \"data_model\"";
  const ObjectOrEmpty<V> old_entities =
    object_member(old_model, "entities", entities_label, Side::old_snapshot);
  const ObjectOrEmpty<V> new_entities =
    object_member(new_model, "entities", entities_label, Side::new_snapshot);
  Json entities = _diff_record_section(old_entities, new_entities, "data_model.entities");
  if (!entities.empty()) {
    Json model = object_with_capacity(1);
    members_of(model).emplace_back("entities", std::move(entities));
    parts.emplace_back("data_model", std::move(model));
  }
  return object_of(parts);
}

} // namespace zelkor_precommit::utils::snapshot_delta
