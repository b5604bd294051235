#pragma once

// Internals of the state diff, declared for the tests.

#include "host/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::utils::snapshot_delta {

// Where a comparison stands, for the message of a TypeError; built on the stack as the diff
// descends, so that nothing is formatted unless something fails.
struct FieldPath
{
  std::string_view name;
  const FieldPath* parent = nullptr;
};

struct Where
{
  std::string_view section;               // empty: not inside a section
  std::optional<std::string_view> record; // absent: not inside a record
  const FieldPath* field = nullptr;       // innermost field; null: the entry itself
};

// "section \"rules\", record \"r1\", field \"a.b\"" for the parts that are known.
std::string describe(const Where& where);

// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string_view kind_name(const Json& value) noexcept;

// Equality of the diff: numbers and booleans by numeric value (true is 1, 1 is 1.0, exactly, for
// every integer and double), strings by their characters, arrays element by element in order,
// objects by key set and values whatever the member order.
bool values_equal(const Json& a, const Json& b);

// Identity of a string, number, boolean or null under values_equal, with a total order: equal
// values have equal keys (1, 1.0 and true share one), so multisets are counted by sorting.
struct ElementKey
{
  enum class Kind : std::uint8_t
  {
    null,
    negative,     // bits: an int64 below zero, as its two's complement
    non_negative, // bits: an integer in [0, 2^64)
    real,         // number: a double that no int64 or uint64 equals
    string,       // text
  };

  Kind kind = Kind::null;
  std::uint64_t bits = 0;
  double number = 0.0;
  std::string_view text;

  friend bool operator==(const ElementKey& a, const ElementKey& b) noexcept;
  friend bool operator<(const ElementKey& a, const ElementKey& b) noexcept;
};

// Key of a null (or discarded), boolean, number or string; false for anything else.
bool element_key(const Json& element, ElementKey& key) noexcept;

// Ordering text of a string, number, boolean or null: the string itself, an integer in decimal,
// a double in its shortest round-trip digits ("1.0" for integral values; exponent form "1e+16",
// "1.5e-05" below 1e-4 and from 1e16 on), "True", "False", "None".
std::string text_form(const Json& element);

// Metadata change map of two objects: key to {"before", "after"} for every key (missing reads as
// null) whose values differ, keys ascending by code point.
Json _diff_scalar_dict(const Json& old_dict, const Json& new_dict);

// Section change map of two record sections (objects): record key to record change, keys
// ascending by code point. Throws TypeError for an added entry that is not an object.
Json _diff_record_section(const Json& old_section, const Json& new_section, std::string_view section = {});

// Entry change of two entries, absent when nothing changed: a field map (ascending names) when
// both are objects, else {"before", "after"}.
MaybeJson _diff_entry(const Json& old_entry, const Json& new_entry, const Where& where = {});

// Array change of two arrays: {"before", "after"} (or {} when equal) when one starts with an
// object, an array or null; else the multiset difference {"added", "removed"}, each member only
// when non-empty, each ordered by text form. Throws TypeError when a multiset holds an object or
// an array.
Json _diff_list(const Json& old_list, const Json& new_list, const Where& where = {});

} // namespace zelkor_precommit::utils::snapshot_delta
