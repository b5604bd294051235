// Two state snapshots (JSON documents separated by a line of "---") into the state diff, each
// read as `zelkor state diff` reads a file.
//
// Properties: only the diff's TypeError escapes; a snapshot compared with itself gives an empty
// delta; the delta's members come in their fixed order and the keys of every change map, at
// every level, ascend by code point.

#include "fuzz_check.hpp"
#include "host/json_reader.hpp"
#include "host/state_constants.hpp"
#include "utils/snapshot_delta/snapshot_delta.hpp"

#include <exception>
#include <string>

namespace snapshot_delta = zelkor_precommit::utils::snapshot_delta;
using zelkor_precommit::find_member;
using zelkor_precommit::Json;
using zelkor_precommit::MaybeJson;

namespace {

constexpr std::size_t MAX_SNAPSHOT_DEPTH = 512; // as `zelkor state diff` reads snapshots

const Json null_value;

// Lets the checks treat an absent field and a JSON null alike: both fail the object and array
// tests, so a field present on one side only is expected to be a plain before/after pair.
const Json& or_null(const Json* value)
{
  return value != nullptr ? *value : null_value;
}

// Text the reader rejects becomes an absent snapshot instead of ending the run, so the diff is
// also exercised with one or both sides absent.
MaybeJson read_snapshot(std::string_view text)
{
  try {
    return zelkor_precommit::read_json_document(text, MAX_SNAPSHOT_DEPTH);
  } catch (const zelkor_precommit::JsonReadError&) {
    return std::nullopt;
  }
}

void check_value_change(const Json& change)
{
  FUZZ_CHECK(change.is_object() && change.size() == 2, "a value change has two members");
  // The size check above guarantees two members, so both steps of this iterator are valid.
  auto it = change.items().begin();
  FUZZ_CHECK(it.key() == "before", "\"before\" first");
  ++it;
  FUZZ_CHECK(it.key() == "after", "\"after\" second");
}

// Keys of `map` from member `first` on strictly ascending.
void check_ascending(const Json& map, std::size_t first = 0)
{
  FUZZ_CHECK(map.is_object(), "a change map is an object");
  const std::string* previous = nullptr;
  std::size_t i = 0;
  for (auto it = map.items().begin(); it != map.items().end(); ++it, ++i) {
    if (i < first) {
      continue;
    }
    if (previous != nullptr) {
      // std::string compares its bytes as unsigned values, which for UTF-8 is code point order.
      // The strict comparison also rejects a repeated key.
      FUZZ_CHECK(*previous < it.key(), "keys ascend by code point");
    }
    // For an object, key() refers to the key stored in the map, so the pointer still holds after
    // the iterator moves on.
    previous = &it.key();
  }
}

// Declared ahead because entry and field checks call each other, one round per level of nested
// objects.
void check_entry_change(const Json& change, const Json& old_entry, const Json& new_entry, std::size_t first);

// The types of both sides choose the expected shape: two objects give a nested change map, two
// arrays an array change, and any other pair a before/after change. A field going from 1 to [1] is
// therefore a before/after change.
void check_field_change(const Json& change, const Json& old_value, const Json& new_value)
{
  if (old_value.is_object() && new_value.is_object()) {
    check_entry_change(change, old_value, new_value, 0);
  } else if (old_value.is_array() && new_value.is_array()) {
    FUZZ_CHECK(change.is_object(), "an array change is an object");
    // An array change takes one of two forms: the whole value before and after, or a map of
    // differences whose keys must ascend.
    if (change.contains("before")) {
      check_value_change(change);
    } else {
      check_ascending(change); // "added" before "removed"
    }
  } else {
    check_value_change(change);
  }
}

// An entry change whose own members begin at `first` (1 inside a record change, after
// "_status").
void check_entry_change(const Json& change, const Json& old_entry, const Json& new_entry, std::size_t first)
{
  if (!old_entry.is_object() || !new_entry.is_object()) {
    // Field checks come here only with two objects, so this case is a record change with `first`
    // 1: "_status", "before" and "after", three members in all.
    FUZZ_CHECK(change.size() == first + 2, "a whole-entry value change");
    return;
  }
  check_ascending(change, first);
  std::size_t i = 0;
  for (const auto& [name, field_change] : change.items()) {
    if (i++ < first) {
      continue;
    }
    check_field_change(
      field_change, or_null(find_member(old_entry, name)), or_null(find_member(new_entry, name)));
  }
  // The loop above skipped the first member, so a field change standing there is checked here.
  // check_section has already made sure that this member is "_status".
  if (first == 1 && change.begin().value() != "modified") {
    // A changed field named "_status" stands in the status's place.
    check_field_change(change.begin().value(),
                       or_null(find_member(old_entry, "_status")),
                       or_null(find_member(new_entry, "_status")));
  }
}

// Which sides hold the key decides what a record change must look like: only the old side means
// removed, only the new side means added, and both mean a change checked member by member.
void check_section(const Json& map, const Json& old_section, const Json& new_section)
{
  check_ascending(map);
  FUZZ_CHECK(!map.empty(), "an empty section map is left out");
  for (const auto& [key, change] : map.items()) {
    FUZZ_CHECK(change.is_object() && !change.empty(), "a record change is an object");
    const Json* old_entry = find_member(old_section, key);
    const Json* new_entry = find_member(new_section, key);
    FUZZ_CHECK(old_entry != nullptr || new_entry != nullptr, "a record of either side");
    FUZZ_CHECK(change.begin().key() == "_status", "\"_status\" first");
    if (new_entry == nullptr) {
      FUZZ_CHECK(change.size() == 1 && change["_status"] == "removed",
                 "a removed record holds only its status");
    } else if (old_entry == nullptr) {
      // The new entry's own members in their own order follow the status.
      std::size_t i = 0;
      for (const auto& [name, value] : change.items()) {
        if (i++ == 0 || name == "_status") {
          continue;
        }
        FUZZ_CHECK((*new_entry)[name] == value, "an added record copies the entry");
      }
    } else {
      check_entry_change(change, *old_entry, *new_entry, 1);
    }
  }
}

// A missing or non-object member reads as an empty object, so lookups can be chained: a snapshot
// without "data_model" yields no entities, and each key is then absent on that side.
const Json& snapshot_member(const Json& snapshot, std::string_view name)
{
  static const Json empty = Json::object();
  const Json* value = snapshot.is_object() ? find_member(snapshot, name) : nullptr;
  return value != nullptr && value->is_object() ? *value : empty;
}

void check_delta(const Json& delta, const Json& old_state, const Json& new_state)
{
  FUZZ_CHECK(delta.is_object(), "the delta is an object");
  std::vector<std::string_view> order;
  order.push_back("metadata");
  for (const auto name : zelkor_precommit::utils::state_constants::RECORD_SECTIONS) {
    order.push_back(name);
  }
  order.push_back("data_model");
  std::size_t next = 0;
  for (const auto& [name, part] : delta.items()) {
    // Sections without changes are skipped over, so the delta's names must form a subsequence of
    // `order`. `next` never moves back: once "data_model" is matched it equals order.size(), and a
    // later "metadata" or a second "data_model" fails the check below.
    while (next < order.size() && order[next] != name) {
      ++next;
    }
    FUZZ_CHECK(next < order.size(), "members in their fixed order");
    ++next;
    if (name == "metadata") {
      check_ascending(part);
      FUZZ_CHECK(!part.empty(), "empty metadata changes are left out");
      // Metadata is compared one level deep: even when both values are objects, the change is a
      // before/after pair and not a nested map.
      for (const auto& [key, change] : part.items()) {
        check_value_change(change);
      }
    } else if (name == "data_model") {
      FUZZ_CHECK(part.is_object() && part.size() == 1 && part.contains("entities"),
                 "data_model holds entities");
      check_section(part["entities"],
                    snapshot_member(snapshot_member(old_state, "data_model"), "entities"),
                    snapshot_member(snapshot_member(new_state, "data_model"), "entities"));
    } else {
      check_section(part, snapshot_member(old_state, name), snapshot_member(new_state, name));
    }
  }
}

// The delta, or absent when the diff refused the inputs with its TypeError.
MaybeJson diff(const MaybeJson& old_state, const MaybeJson& new_state)
{
  // A refusal is an accepted outcome and becomes an absent delta, which the callers skip. Another
  // standard exception is printed and fails the check.
  try {
    return snapshot_delta::compute_snapshot_delta(old_state, new_state);
  } catch (const snapshot_delta::TypeError&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception escaped: %s\n", e.what());
    FUZZ_CHECK(false, "only the TypeError escapes");
  }
  return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const auto pieces = zelkor_fuzz::split_documents(zelkor_fuzz::as_text(data, size), 2);
  const MaybeJson old_state = read_snapshot(pieces[0]);
  // Input without a separator leaves the new snapshot absent, and the pair is still diffed.
  const MaybeJson new_state = pieces.size() > 1 ? read_snapshot(pieces[1]) : MaybeJson();

  // Pointers keep the loop from copying the snapshots, and both arguments of the diff are then the
  // very same object.
  for (const MaybeJson* state : { &old_state, &new_state }) {
    if (const MaybeJson self = diff(*state, *state)) {
      FUZZ_CHECK(self->empty(), "a snapshot against itself gives an empty delta");
    }
  }
  const MaybeJson before_old = old_state;
  const MaybeJson before_new = new_state;
  if (const MaybeJson delta = diff(old_state, new_state)) {
    // An absent snapshot is checked as null, for which snapshot_member gives empty sections, so
    // record changes are then judged against the other side alone.
    check_delta(
      *delta, or_null(old_state ? &*old_state : nullptr), or_null(new_state ? &*new_state : nullptr));
  }
  FUZZ_CHECK(old_state == before_old && new_state == before_new, "inputs unchanged");
  return 0;
}
