#pragma once

// The diff walks its inputs through a view: a small value that reads one JSON value of some
// representation. Every view has the interface of TreeView below; DocumentView is the other one.

#include "host/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelkor_precommit::utils::snapshot_delta {

enum class Kind : std::uint8_t
{
  null,
  boolean,
  signed_integer,
  unsigned_integer,
  real,
  string,
  array,
  object,
  other, // a Json binary value; no text holds one
};

// A view of one value of a Json tree (which must outlive it). A default view reads as null.
class TreeView
{
public:
  class MemberIterator
  {
  public:
    explicit MemberIterator(Json::object_t::const_iterator at) noexcept
      : m_at(at)
    {
    }
    std::string_view key() const noexcept { return m_at->first; }
    TreeView value() const noexcept { return TreeView(m_at->second); }
    MemberIterator& operator++() noexcept
    {
      ++m_at;
      return *this;
    }
    bool operator==(const MemberIterator&) const noexcept = default;

  private:
    Json::object_t::const_iterator m_at;
  };

  class ElementIterator
  {
  public:
    explicit ElementIterator(Json::array_t::const_iterator at) noexcept
      : m_at(at)
    {
    }
    TreeView operator*() const noexcept { return TreeView(*m_at); }
    ElementIterator& operator++() noexcept
    {
      ++m_at;
      return *this;
    }
    bool operator==(const ElementIterator&) const noexcept = default;

  private:
    Json::array_t::const_iterator m_at;
  };

  template<class Iterator>
  struct Range
  {
    Iterator first;
    Iterator last;
    Iterator begin() const noexcept { return first; }
    Iterator end() const noexcept { return last; }
  };

  TreeView() noexcept
    : m_value(&null_value())
  {
  }
  explicit TreeView(const Json& value) noexcept
    : m_value(&value)
  {
  }

  Kind kind() const noexcept
  {
    switch (m_value->type()) {
      case Json::value_t::boolean:
        return Kind::boolean;
      case Json::value_t::number_integer:
        return Kind::signed_integer;
      case Json::value_t::number_unsigned:
        return Kind::unsigned_integer;
      case Json::value_t::number_float:
        return Kind::real;
      case Json::value_t::string:
        return Kind::string;
      case Json::value_t::array:
        return Kind::array;
      case Json::value_t::object:
        return Kind::object;
      case Json::value_t::binary:
        return Kind::other;
      case Json::value_t::null:
      case Json::value_t::discarded:
        break;
    }
    return Kind::null;
  }

  // Each reader below requires the matching kind.
  bool boolean() const { return m_value->get<bool>(); }
  std::int64_t signed_integer() const { return m_value->get<std::int64_t>(); }
  std::uint64_t unsigned_integer() const { return m_value->get<std::uint64_t>(); }
  double real() const { return m_value->get<double>(); }
  std::string_view string() const { return m_value->get_ref<const std::string&>(); }

  // Elements of an array, members of an object.
  std::size_t size() const noexcept { return m_value->size(); }
  Range<MemberIterator> members() const
  {
    const auto& object = m_value->get_ref<const Json::object_t&>();
    return { MemberIterator(object.begin()), MemberIterator(object.end()) };
  }
  Range<ElementIterator> elements() const
  {
    const auto& array = m_value->get_ref<const Json::array_t&>();
    return { ElementIterator(array.begin()), ElementIterator(array.end()) };
  }

  // Member `key` of an object; absent for a missing member or a value that is no object.
  std::optional<TreeView> find(std::string_view key) const
  {
    if (const Json* member = find_member(*m_value, key)) {
      return TreeView(*member);
    }
    return std::nullopt;
  }

  Json to_json() const { return *m_value; }

  // Equality of two values of Kind::other.
  bool same_other(const TreeView& other) const { return *m_value == *other.m_value; }

private:
  static const Json& null_value() noexcept
  {
    static const Json null;
    return null;
  }

  const Json* m_value;
};

} // namespace zelkor_precommit::utils::snapshot_delta
