#pragma once

// The view of a value of a JsonDocument, with TreeView's interface.

#include "host/json_document.hpp"
#include "utils/snapshot_delta/tree_view.hpp"

#include <array>

namespace zelkor_precommit::utils::snapshot_delta {

// Kinds by simdjson's element type, which is a character ('{', '"', 'l', ...).
inline constexpr std::array<Kind, 128> DOCUMENT_KINDS = [] {
  std::array<Kind, 128> table{};
  table.fill(Kind::null);
  table[static_cast<unsigned char>(simdjson::dom::element_type::BOOL)] = Kind::boolean;
  table[static_cast<unsigned char>(simdjson::dom::element_type::INT64)] = Kind::signed_integer;
  table[static_cast<unsigned char>(simdjson::dom::element_type::UINT64)] = Kind::unsigned_integer;
  table[static_cast<unsigned char>(simdjson::dom::element_type::DOUBLE)] = Kind::real;
  table[static_cast<unsigned char>(simdjson::dom::element_type::STRING)] = Kind::string;
  table[static_cast<unsigned char>(simdjson::dom::element_type::ARRAY)] = Kind::array;
  table[static_cast<unsigned char>(simdjson::dom::element_type::OBJECT)] = Kind::object;
  return table;
}();

// GCC cannot see that a view's element always belongs to a parsed document, whose tape is never
// null, and warns on every tape access inlined from simdjson.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"

// A view of one value of a JsonDocument (which must outlive it). A default view reads as null.
class DocumentView
{
public:
  class MemberIterator
  {
  public:
    explicit MemberIterator(simdjson::dom::object::iterator at) noexcept
      : m_at(at)
    {
    }
    std::string_view key() const noexcept { return m_at.key(); }
    DocumentView value() const noexcept { return DocumentView(m_at.value()); }
    MemberIterator& operator++() noexcept
    {
      ++m_at;
      return *this;
    }
    bool operator==(const MemberIterator& other) const noexcept { return m_at == other.m_at; }

  private:
    simdjson::dom::object::iterator m_at;
  };

  class ElementIterator
  {
  public:
    explicit ElementIterator(simdjson::dom::array::iterator at) noexcept
      : m_at(at)
    {
    }
    DocumentView operator*() const noexcept { return DocumentView(*m_at); }
    ElementIterator& operator++() noexcept
    {
      ++m_at;
      return *this;
    }
    bool operator==(const ElementIterator& other) const noexcept { return m_at == other.m_at; }

  private:
    simdjson::dom::array::iterator m_at;
  };

  template<class Iterator>
  using Range = TreeView::Range<Iterator>;

  DocumentView()
    : m_value(null_value())
  {
  }
  explicit DocumentView(simdjson::dom::element value) noexcept
    : m_value(value)
  {
  }

  // The readers run once per value compared; GCC declines to inline them into the diff's large
  // functions unless told to.
  [[gnu::always_inline]] Kind kind() const noexcept
  {
    return DOCUMENT_KINDS[static_cast<unsigned char>(m_value.type()) & 0x7f];
  }

  [[gnu::always_inline]] bool boolean() const noexcept { return m_value.get_bool().value_unsafe(); }
  [[gnu::always_inline]] std::int64_t signed_integer() const noexcept
  {
    return m_value.get_int64().value_unsafe();
  }
  [[gnu::always_inline]] std::uint64_t unsigned_integer() const noexcept
  {
    return m_value.get_uint64().value_unsafe();
  }
  [[gnu::always_inline]] double real() const noexcept { return m_value.get_double().value_unsafe(); }
  [[gnu::always_inline]] std::string_view string() const noexcept
  {
    return m_value.get_string().value_unsafe();
  }

  std::size_t size() const noexcept
  {
    return m_value.type() == simdjson::dom::element_type::ARRAY ? m_value.get_array().value_unsafe().size()
                                                                : m_value.get_object().value_unsafe().size();
  }
  Range<MemberIterator> members() const noexcept
  {
    const simdjson::dom::object object = m_value.get_object().value_unsafe();
    return { MemberIterator(object.begin()), MemberIterator(object.end()) };
  }
  Range<ElementIterator> elements() const noexcept
  {
    const simdjson::dom::array array = m_value.get_array().value_unsafe();
    return { ElementIterator(array.begin()), ElementIterator(array.end()) };
  }

  std::optional<DocumentView> find(std::string_view key) const noexcept
  {
    if (kind() != Kind::object) {
      return std::nullopt;
    }
    const simdjson::dom::object object = m_value.get_object().value_unsafe();
    for (const auto member : object) {
      if (member.key == key) {
        return DocumentView(member.value);
      }
    }
    return std::nullopt;
  }

  Json to_json() const { return zelkor_precommit::to_json(m_value); }

  // A document holds no value of Kind::other.
  bool same_other(const DocumentView&) const noexcept { return false; }

private:
  // A null of a document of its own, so that every view reads a real element.
  static simdjson::dom::element null_value()
  {
    static const JsonDocument null = *JsonDocument::read("null", 1);
    return null.root();
  }

  simdjson::dom::element m_value;
};

#pragma GCC diagnostic pop

} // namespace zelkor_precommit::utils::snapshot_delta
