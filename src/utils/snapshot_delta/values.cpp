#include "utils/snapshot_delta/detail.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace zelkor_precommit::utils::snapshot_delta {

namespace {

enum class Kind
{
  null,
  number,
  string,
  array,
  object,
  other,
};

Kind kind_of(const Json& value) noexcept
{
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return Kind::null;
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return Kind::number;
    case Json::value_t::string:
      return Kind::string;
    case Json::value_t::array:
      return Kind::array;
    case Json::value_t::object:
      return Kind::object;
    case Json::value_t::binary:
      return Kind::other;
  }
  return Kind::other;
}

ElementKey integer_key(std::int64_t value) noexcept
{
  ElementKey key;
  key.kind = value < 0 ? ElementKey::Kind::negative : ElementKey::Kind::non_negative;
  key.bits = static_cast<std::uint64_t>(value);
  return key;
}

ElementKey unsigned_key(std::uint64_t value) noexcept
{
  ElementKey key;
  key.kind = ElementKey::Kind::non_negative;
  key.bits = value;
  return key;
}

ElementKey double_key(double value) noexcept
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

// NaN cannot come from JSON text; in memory all NaNs are one value, ordered last.
bool reals_equal(double a, double b) noexcept
{
  return a == b || (std::isnan(a) && std::isnan(b));
}

bool real_less(double a, double b) noexcept
{
  if (std::isnan(a)) {
    return false;
  }
  return std::isnan(b) || a < b;
}

bool objects_equal(const Json::object_t& a, const Json::object_t& b)
{
  if (a.size() != b.size()) {
    return false;
  }
  auto ia = a.begin();
  auto ib = b.begin();
  // Snapshots written by one tool keep one member order: walk in step while the keys agree.
  for (; ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first) {
      break;
    }
    if (!values_equal(ia->second, ib->second)) {
      return false;
    }
  }
  if (ia == a.end()) {
    return true;
  }
  const auto rest_a = sorted_members(ia, a.end());
  const auto rest_b = sorted_members(ib, b.end());
  for (std::size_t i = 0; i < rest_a.size(); ++i) {
    if (rest_a[i].key != rest_b[i].key || !values_equal(*rest_a[i].value, *rest_b[i].value)) {
      return false;
    }
  }
  return true;
}

std::string double_text(double value)
{
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  // Shortest round-trip digits, then laid out as fixed notation for decimal exponents -4..15
  // and as d.ddde±XX outside them.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits(1, text[0]);
  if (e > 1) {
    digits.append(text.substr(2, e - 2));
  }
  std::string_view exponent_text = text.substr(e + 1);
  const bool negative_exponent = exponent_text.front() == '-';
  exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (negative_exponent) {
    exponent = -exponent;
  }

  if (exponent >= 16 || exponent < -4) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += negative_exponent ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) {
      out += '0';
    }
    out += std::to_string(magnitude);
  } else if (exponent >= 0) {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

} // namespace

bool operator==(const ElementKey& a, const ElementKey& b) noexcept
{
  if (a.kind != b.kind) {
    return false;
  }
  switch (a.kind) {
    case ElementKey::Kind::null:
      return true;
    case ElementKey::Kind::negative:
    case ElementKey::Kind::non_negative:
      return a.bits == b.bits;
    case ElementKey::Kind::real:
      return reals_equal(a.number, b.number);
    case ElementKey::Kind::string:
      return a.text == b.text;
  }
  return false;
}

bool operator<(const ElementKey& a, const ElementKey& b) noexcept
{
  if (a.kind != b.kind) {
    return a.kind < b.kind;
  }
  switch (a.kind) {
    case ElementKey::Kind::null:
      return false;
    case ElementKey::Kind::negative:
      return static_cast<std::int64_t>(a.bits) < static_cast<std::int64_t>(b.bits);
    case ElementKey::Kind::non_negative:
      return a.bits < b.bits;
    case ElementKey::Kind::real:
      return real_less(a.number, b.number);
    case ElementKey::Kind::string:
      return a.text < b.text;
  }
  return false;
}

bool element_key(const Json& element, ElementKey& key) noexcept
{
  switch (element.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      key = ElementKey{};
      return true;
    case Json::value_t::boolean:
      key = unsigned_key(element.get<bool>() ? 1 : 0);
      return true;
    case Json::value_t::number_integer:
      key = integer_key(element.get<std::int64_t>());
      return true;
    case Json::value_t::number_unsigned:
      key = unsigned_key(element.get<std::uint64_t>());
      return true;
    case Json::value_t::number_float:
      key = double_key(element.get<double>());
      return true;
    case Json::value_t::string:
      key = ElementKey{};
      key.kind = ElementKey::Kind::string;
      key.text = element.get_ref<const std::string&>();
      return true;
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return false;
  }
  return false;
}

std::vector<MemberView> sorted_members(Json::object_t::const_iterator first,
                                       Json::object_t::const_iterator last)
{
  std::vector<MemberView> members;
  members.reserve(static_cast<std::size_t>(last - first));
  for (std::size_t index = 0; first != last; ++first, ++index) {
    members.push_back({ first->first, &first->second, index, 0 });
  }
  if (members.size() < 2) {
    return members;
  }
  // Record keys often share a long prefix ("finding-..."); the eight bytes after it, packed
  // big-endian, settle most comparisons without touching the key strings again.
  std::size_t shared = members.front().key.size();
  for (const MemberView& m : members) {
    const std::string_view first_key = members.front().key;
    std::size_t i = 0;
    while (i < shared && i < m.key.size() && m.key[i] == first_key[i]) {
      ++i;
    }
    shared = i;
  }
  for (MemberView& m : members) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::size_t at = shared + i;
      prefix = (prefix << 8) | (at < m.key.size() ? static_cast<unsigned char>(m.key[at]) : 0u);
    }
    m.prefix = prefix;
  }
  const auto by_key = [](const MemberView& a, const MemberView& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.key < b.key;
  };
  if (!std::is_sorted(members.begin(), members.end(), by_key)) {
    std::sort(members.begin(), members.end(), by_key);
  }
  return members;
}

std::string_view kind_name(const Json& value) noexcept
{
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::binary:
      return "a binary value";
  }
  return "a value";
}

bool values_equal(const Json& a, const Json& b)
{
  const Kind kind = kind_of(a);
  if (kind != kind_of(b)) {
    return false;
  }
  switch (kind) {
    case Kind::null:
      return true;
    case Kind::number: {
      ElementKey ka;
      ElementKey kb;
      element_key(a, ka);
      element_key(b, kb);
      return ka == kb;
    }
    case Kind::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Kind::array: {
      const auto& xa = a.get_ref<const Json::array_t&>();
      const auto& xb = b.get_ref<const Json::array_t&>();
      return xa.size() == xb.size() && std::equal(xa.begin(), xa.end(), xb.begin(), values_equal);
    }
    case Kind::object:
      return objects_equal(a.get_ref<const Json::object_t&>(), b.get_ref<const Json::object_t&>());
    case Kind::other:
      return a == b;
  }
  return false;
}

std::string text_form(const Json& element)
{
  switch (element.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "None";
    case Json::value_t::boolean:
      return element.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(element.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(element.get<std::uint64_t>());
    case Json::value_t::number_float:
      return double_text(element.get<double>());
    case Json::value_t::string:
      return element.get<std::string>();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      break;
  }
  return element.dump();
}

} // namespace zelkor_precommit::utils::snapshot_delta
