#include "host/json_document.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace zelkor_precommit {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

bool repeats_a_key(simdjson::dom::object object)
{
  const std::size_t size = object.size();
  if (size < 2) {
    return false;
  }
  constexpr std::size_t small = 16;
  if (size <= small) {
    std::array<std::string_view, small> keys;
    std::size_t count = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string_view key = it.key();
      for (std::size_t i = 0; i < count; ++i) {
        if (keys[i] == key) {
          return true;
        }
      }
      keys[count++] = key;
    }
    return false;
  }
  // Sorted, never hashed, so that no crafted keys can make the check quadratic.
  std::vector<std::string_view> keys;
  keys.reserve(size);
  for (auto it = object.begin(); it != object.end(); ++it) {
    keys.push_back(it.key());
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

bool holds_a_repeated_key(element value)
{
  switch (value.type()) {
    case element_type::OBJECT: {
      const simdjson::dom::object object = value.get_object().value_unsafe();
      if (repeats_a_key(object)) {
        return true;
      }
      for (const auto field : object) {
        if (holds_a_repeated_key(field.value)) {
          return true;
        }
      }
      return false;
    }
    case element_type::ARRAY: {
      const simdjson::dom::array array = value.get_array().value_unsafe();
      for (const element item : array) {
        if (holds_a_repeated_key(item)) {
          return true;
        }
      }
      return false;
    }
    default:
      return false;
  }
}

} // namespace

std::optional<JsonDocument> JsonDocument::read(const std::string& text, std::size_t max_depth)
{
  simdjson::dom::parser parser;
  if (parser.allocate(text.size(), max_depth) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  JsonDocument document;
  document.m_document = std::make_unique<simdjson::dom::document>();
  if (parser.parse_into_document(*document.m_document, text).error() != simdjson::SUCCESS ||
      holds_a_repeated_key(document.root())) {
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

} // namespace zelkor_precommit
