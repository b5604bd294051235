/*
 * Writes doubles as text and compares the scalar keys that stand for values in the diff. Both key
 * operators look at the kind first and then at the one field which that kind uses, so leftover
 * fields cannot change the result. The overloads taking Json wrap their argument in a TreeView and
 * forward to the header's templates, so a parsed value follows the same rules as any other view.
 */
#include "utils/snapshot_delta/values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace zelkor_precommit::utils::snapshot_delta {

namespace {

// NaN cannot come from JSON text; in memory all NaNs are one value, ordered last.
bool reals_equal(double a, double b) noexcept
{
  return a == b || (std::isnan(a) && std::isnan(b));
} // namespace

bool real_less(double a, double b) noexcept
{
  // NaN is less than nothing, itself included. A plain a < b would make it equivalent to every
  // number and break the strict weak ordering that sorting needs.
  if (std::isnan(a)) {
    return false;
  }
  return std::isnan(b) || a < b;
}

} // namespace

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
  // For "1e+20" the 'e' is at index 1 and there is no fraction; for "1.5e+03" this skips the point
  // and gives the digits "15".
  if (e > 1) {
    digits.append(text.substr(2, e - 2));
  }
  std::string_view exponent_text = text.substr(e + 1);
  const bool negative_exponent = exponent_text.front() == '-';
  // The sign goes first because from_chars does not accept a leading '+'.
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
    // Digits before the point: 1500 has digits "15" and exponent 3, so whole is 4 and two zeros
    // are added, "1500.0"; 12.5 has "125" and whole 2. Zero gives "0.0".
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
    // 0.00015 has exponent -4, so three zeros come before "15".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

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
  // Across kinds the order is that of the enumerators, not of the numbers.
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
  return element_key(TreeView(element), key);
}

std::string_view kind_name(const Json& value) noexcept
{
  return kind_name(TreeView(value));
}

bool values_equal(const Json& a, const Json& b)
{
  return values_equal(TreeView(a), TreeView(b));
}

std::string text_form(const Json& element)
{
  return text_form(TreeView(element));
}

} // namespace zelkor_precommit::utils::snapshot_delta
