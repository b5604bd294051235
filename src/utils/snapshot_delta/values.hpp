#pragma once

// The diff's value rules (equality, multiset keys, text forms, ordered members) for any view.

#include "utils/snapshot_delta/detail.hpp"
#include "utils/snapshot_delta/tree_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace zelkor_precommit::utils::snapshot_delta {

inline ElementKey integer_key(std::int64_t value) noexcept
{
  ElementKey key;
  key.kind = value < 0 ? ElementKey::Kind::negative : ElementKey::Kind::non_negative;
  key.bits = static_cast<std::uint64_t>(value);
  return key;
}

inline ElementKey unsigned_key(std::uint64_t value) noexcept
{
  ElementKey key;
  key.kind = ElementKey::Kind::non_negative;
  key.bits = value;
  return key;
}

inline ElementKey double_key(double value) noexcept
{
  // A double equals an integer only when it is integral and inside the integers' range; then it
  // takes the integer's key, which makes 2^63 as a double meet 2^63 as a uint64 exactly and keeps
  // 2^63 + 1 apart from it.
  if (value == std::trunc(value) && value >= -0x1p63 && value < 0x1p64) {
    if (value < 0) {
      return integer_key(static_cast<std::int64_t>(value));
    }
    return unsigned_key(static_cast<std::uint64_t>(value));
  }
  ElementKey key;
  key.kind = ElementKey::Kind::real;
  key.number = value;
  return key;
}

// Shortest round-trip digits of a double in the layout of text_form.
std::string double_text(double value);

// a == b for the short texts of keys and most values, without a call per comparison.
inline bool same_text(std::string_view a, std::string_view b) noexcept
{
  const std::size_t size = a.size();
  if (size != b.size()) {
    return false;
  }
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) {
      if (a[i] != b[i]) {
        return false;
      }
    }
    return true;
  }
  const auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  // Whole words, the last one overlapping the one before.
  for (std::size_t i = 0; i + 8 < size; i += 8) {
    if (word(a.data() + i) != word(b.data() + i)) {
      return false;
    }
  }
  return word(a.data() + size - 8) == word(b.data() + size - 8);
}

template<class V>
bool element_key(const V& element, ElementKey& key) noexcept
{
  switch (element.kind()) {
    case Kind::null:
      key = ElementKey{};
      return true;
    case Kind::boolean:
      key = unsigned_key(element.boolean() ? 1 : 0);
      return true;
    case Kind::signed_integer:
      key = integer_key(element.signed_integer());
      return true;
    case Kind::unsigned_integer:
      key = unsigned_key(element.unsigned_integer());
      return true;
    case Kind::real:
      key = double_key(element.real());
      return true;
    case Kind::string:
      key = ElementKey{};
      key.kind = ElementKey::Kind::string;
      key.text = element.string();
      return true;
    case Kind::array:
    case Kind::object:
    case Kind::other:
      break;
  }
  return false;
}

template<class V>
std::string_view kind_name(const V& value) noexcept
{
  switch (value.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "a boolean";
    case Kind::signed_integer:
    case Kind::unsigned_integer:
    case Kind::real:
      return "a number";
    case Kind::string:
      return "a string";
    case Kind::array:
      return "an array";
    case Kind::object:
      return "an object";
    case Kind::other:
      return "a binary value";
  }
  return "a value";
}

// The host's is_set, read through a view.
template<class V>
bool is_set(const V& value) noexcept
{
  switch (value.kind()) {
    case Kind::null:
      return false;
    case Kind::boolean:
      return value.boolean();
    case Kind::signed_integer:
      return value.signed_integer() != 0;
    case Kind::unsigned_integer:
      return value.unsigned_integer() != 0;
    case Kind::real:
      return value.real() != 0.0;
    case Kind::string:
      return !value.string().empty();
    case Kind::array:
    case Kind::object:
      return value.size() != 0;
    case Kind::other:
      break;
  }
  return true;
}

// A member of an object, for ordering members by key so that two objects are matched by one
// merge walk instead of a search per key.
template<class V>
struct Member
{
  std::string_view key;
  V value;
  std::size_t index = 0;    // position in the range it was taken from
  std::uint64_t prefix = 0; // key bytes after the prefix all keys share, for fast comparisons
};

// Members from `first` to `last` in their own order.
template<class V, class Iterator>
std::vector<Member<V>> members_in_order(Iterator first, Iterator last, std::size_t size_hint = 0)
{
  std::vector<Member<V>> members;
  members.reserve(size_hint);
  for (std::size_t index = 0; first != last; ++first, ++index) {
    members.push_back({ first.key(), first.value(), index, 0 });
  }
  return members;
}

// Puts `members` in ascending order of key bytes (code point order for UTF-8).
template<class V>
void order_by_key(std::vector<Member<V>>& members)
{
  if (members.size() < 2) {
    return;
  }
  // Record keys often share a long prefix ("finding-..."); the eight bytes after it, packed
  // big-endian, settle most comparisons without touching the key strings again.
  const std::string_view first_key = members.front().key;
  std::size_t shared = first_key.size();
  for (const Member<V>& m : members) {
    std::size_t i = 0;
    while (i < shared && i < m.key.size() && m.key[i] == first_key[i]) {
      ++i;
    }
    shared = i;
  }
  for (Member<V>& m : members) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::size_t at = shared + i;
      prefix = (prefix << 8) | (at < m.key.size() ? static_cast<unsigned char>(m.key[at]) : 0u);
    }
    m.prefix = prefix;
  }
  const auto by_key = [](const Member<V>& a, const Member<V>& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.key < b.key;
  };
  if (!std::is_sorted(members.begin(), members.end(), by_key)) {
    std::sort(members.begin(), members.end(), by_key);
  }
}

// Members from `first` to `last` ascending by key bytes.
template<class V, class Iterator>
std::vector<Member<V>> sorted_members(Iterator first, Iterator last, std::size_t size_hint = 0)
{
  std::vector<Member<V>> members = members_in_order<V>(first, last, size_hint);
  order_by_key(members);
  return members;
}

template<class V>
std::vector<Member<V>> sorted_members_of(const V& object)
{
  const auto members = object.members();
  return sorted_members<V>(members.begin(), members.end(), object.size());
}

template<class V>
bool values_equal(const V& a, const V& b);

template<class V>
bool objects_equal(const V& a, const V& b)
{
  if (a.size() != b.size()) {
    return false;
  }
  const auto members_a = a.members();
  const auto members_b = b.members();
  auto ia = members_a.begin();
  auto ib = members_b.begin();
  // Snapshots written by one tool keep one member order: walk in step while the keys agree.
  for (; ia != members_a.end(); ++ia, ++ib) {
    if (!same_text(ia.key(), ib.key())) {
      break;
    }
    if (!values_equal(ia.value(), ib.value())) {
      return false;
    }
  }
  if (ia == members_a.end()) {
    return true;
  }
  const auto rest_a = sorted_members<V>(ia, members_a.end());
  const auto rest_b = sorted_members<V>(ib, members_b.end());
  for (std::size_t i = 0; i < rest_a.size(); ++i) {
    if (!same_text(rest_a[i].key, rest_b[i].key) || !values_equal(rest_a[i].value, rest_b[i].value)) {
      return false;
    }
  }
  return true;
}

// Flattened: most of a diff's time goes into finding unchanged values equal, through readers of
// a view that are small but many.
template<class V>
[[gnu::flatten]] bool values_equal(const V& a, const V& b)
{
  const Kind kind_a = a.kind();
  const Kind kind_b = b.kind();
  const auto is_number = [](Kind kind) {
    return kind == Kind::boolean || kind == Kind::signed_integer || kind == Kind::unsigned_integer ||
           kind == Kind::real;
  };
  if (is_number(kind_a) || is_number(kind_b)) {
    ElementKey ka;
    ElementKey kb;
    return is_number(kind_a) && is_number(kind_b) && element_key(a, ka) && element_key(b, kb) && ka == kb;
  }
  if (kind_a != kind_b) {
    return false;
  }
  switch (kind_a) {
    case Kind::null:
      return true;
    case Kind::string:
      return same_text(a.string(), b.string());
    case Kind::array: {
      if (a.size() != b.size()) {
        return false;
      }
      const auto elements_b = b.elements();
      auto ib = elements_b.begin();
      for (const V element : a.elements()) {
        if (!values_equal(element, *ib)) {
          return false;
        }
        ++ib;
      }
      return true;
    }
    case Kind::object:
      return objects_equal(a, b);
    case Kind::other:
      return a.same_other(b);
    default:
      break;
  }
  return false;
}

template<class V>
std::string text_form(const V& element)
{
  switch (element.kind()) {
    case Kind::null:
      return "None";
    case Kind::boolean:
      return element.boolean() ? "True" : "False";
    case Kind::signed_integer:
      return std::to_string(element.signed_integer());
    case Kind::unsigned_integer:
      return std::to_string(element.unsigned_integer());
    case Kind::real:
      return double_text(element.real());
    case Kind::string:
      return std::string(element.string());
    case Kind::array:
    case Kind::object:
    case Kind::other:
      break;
  }
  return element.to_json().dump();
}

} // namespace zelkor_precommit::utils::snapshot_delta
