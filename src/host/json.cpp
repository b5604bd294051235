/*
 * Answers two questions about a parsed value without throwing on an unexpected kind: whether it
 * counts as set, by switching on its stored type, and whether an object holds a given member.
 */
#include "host/json.hpp"

namespace zelkor_precommit {

bool is_set(const Json& value) noexcept
{
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      // Read by reference: get<std::string>() would copy the text, and its allocation could throw
      // inside a noexcept function.
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
  }
  return false;
}

bool is_set(const MaybeJson& value) noexcept
{
  return value.has_value() && is_set(*value);
}

const Json* find_member(const Json& object, std::string_view key)
{
  if (!object.is_object()) {
    return nullptr;
  }
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

} // namespace zelkor_precommit
