#include "host/json_document.hpp"

#include "foundation/huge_pages.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace zelkor_precommit {

// GCC cannot see that an element always belongs to a parsed document, whose tape is never null,
// and warns on every tape access inlined from simdjson.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Eight bytes of a key from `at` on (zero-padded) and its length, which tell most keys apart
// without comparing them whole. Equal keys have equal heads; the order of heads means nothing.
std::uint64_t key_head(std::string_view key, std::size_t at) noexcept
{
  std::uint64_t head = 0;
  if (at + 8 <= key.size()) {
    std::memcpy(&head, key.data() + at, 8);
  } else {
    for (std::size_t i = at; i < key.size(); ++i) {
      head = (head << 8) | static_cast<unsigned char>(key[i]);
    }
  }
  return head ^ (static_cast<std::uint64_t>(key.size()) << 56);
}

struct KeyPrint
{
  std::uint64_t head;
  std::string_view key;

  bool operator==(const KeyPrint& other) const noexcept { return head == other.head && key == other.key; }
  bool operator<(const KeyPrint& other) const noexcept
  {
    return head != other.head ? head < other.head : key < other.key;
  }
};

bool repeats_a_key(simdjson::dom::object object)
{
  const std::size_t size = object.size();
  if (size < 2) {
    return false;
  }
  constexpr std::size_t small = 16;
  if (size <= small) {
    KeyPrint keys[small]; // NOLINT: filled before use, and left uninitialised for speed
    std::size_t count = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string_view key = it.key();
      const KeyPrint print{ key_head(key, 0), key };
      for (std::size_t i = 0; i < count; ++i) {
        if (keys[i] == print) {
          return true;
        }
      }
      keys[count++] = print;
    }
    return false;
  }
  // Sorted, never hashed, so that no crafted keys can make the check quadratic. Record keys
  // often share a long prefix ("finding-..."): the heads start after it.
  std::vector<KeyPrint> keys;
  keys.reserve(size);
  for (auto it = object.begin(); it != object.end(); ++it) {
    keys.push_back({ 0, it.key() });
  }
  const std::string_view first = keys.front().key;
  std::size_t shared = first.size();
  for (const KeyPrint& k : keys) {
    std::size_t i = 0;
    while (i < shared && i < k.key.size() && k.key[i] == first[i]) {
      ++i;
    }
    shared = i;
  }
  for (KeyPrint& k : keys) {
    k.head = key_head(k.key, shared);
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

bool holds_a_repeated_key(element value);

bool is_container(element value) noexcept
{
  const element_type type = value.type();
  return type == element_type::OBJECT || type == element_type::ARRAY;
}

bool holds_a_repeated_key(element value)
{
  if (value.type() == element_type::OBJECT) {
    const simdjson::dom::object object = value.get_object().value_unsafe();
    if (repeats_a_key(object)) {
      return true;
    }
    for (const auto field : object) {
      if (is_container(field.value) && holds_a_repeated_key(field.value)) {
        return true;
      }
    }
  } else {
    const simdjson::dom::array array = value.get_array().value_unsafe();
    for (const element item : array) {
      if (is_container(item) && holds_a_repeated_key(item)) {
        return true;
      }
    }
  }
  return false;
}

} // namespace

std::optional<JsonDocument> JsonDocument::read(const std::string& text, std::size_t max_depth)
{
  return Reader(max_depth).read(text);
}

JsonDocument::Reader::Reader(std::size_t max_depth)
  : m_parser(std::make_unique<simdjson::dom::parser>())
  , m_max_depth(max_depth)
{
}

JsonDocument::Reader::~Reader() = default;

std::optional<JsonDocument> JsonDocument::Reader::read(const std::string& text)
{
  // Room for a somewhat larger next document: memory that is never touched costs nothing.
  if ((m_parser->capacity() < text.size() || m_parser->max_depth() != m_max_depth) &&
      m_parser->allocate(text.size() + text.size() / 8, m_max_depth) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  JsonDocument document;
  document.m_document = std::make_unique<simdjson::dom::document>();
  // The parse fills the document's tape (eight bytes per byte of text at most) and its string
  // buffer (five thirds) from the start. simdjson's document shows both, though it documents them
  // as its own internals: allocated here, at the sizes the parse asks for, to advise them first.
  if (document.m_document->allocate(text.size()) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  foundation::advise_huge_pages(document.m_document->tape.get(), text.size() * sizeof(std::uint64_t));
  foundation::advise_huge_pages(document.m_document->string_buf.get(), text.size() / 3 * 5);
  if (m_parser->parse_into_document(*document.m_document, text).error() != simdjson::SUCCESS) {
    return std::nullopt;
  }
  const element root = document.root();
  if (is_container(root) && holds_a_repeated_key(root)) {
    return std::nullopt;
  }
  return document;
}

Json to_json(element value)
{
  switch (value.type()) {
    case element_type::ARRAY: {
      const simdjson::dom::array array = value.get_array().value_unsafe();
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(array.size());
      for (const element item : array) {
        items.push_back(to_json(item));
      }
      return out;
    }
    case element_type::OBJECT: {
      const simdjson::dom::object object = value.get_object().value_unsafe();
      Json out = Json::object();
      // Straight onto the member vector: ordered_json's own insertion searches every key, and
      // the document holds no repeated key.
      auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
      members.reserve(object.size());
      for (const auto field : object) {
        members.emplace_back(std::string(field.key), to_json(field.value));
      }
      return out;
    }
    case element_type::INT64: {
      const std::int64_t number = value.get_int64().value_unsafe();
      return number < 0 ? Json(number) : Json(static_cast<std::uint64_t>(number));
    }
    case element_type::UINT64:
      return Json(value.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return Json(value.get_double().value_unsafe());
    case element_type::STRING:
      return Json(std::string(value.get_string().value_unsafe()));
    case element_type::BOOL:
      return Json(value.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      break;
  }
  return Json(nullptr);
}

#pragma GCC diagnostic pop

} // namespace zelkor_precommit
