#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace zelkor_precommit {

// JSON value whose objects keep members in first-written order; writing an existing member
// replaces its value in place.
using Json = nlohmann::ordered_json;

// A value that may be absent, distinct from every JSON value (null included).
using MaybeJson = std::optional<Json>;

// True when `value` is neither null, false, zero, an empty string, an empty array nor an empty
// object.
bool is_set(const Json& value) noexcept;

// Absent is never set.
bool is_set(const MaybeJson& value) noexcept;

// Member `key` of `object` when `object` is an object that has it, else nullptr (absent).
const Json* find_member(const Json& object, std::string_view key);

// Absent written into a JSON document is null.
inline Json or_null(const MaybeJson& value)
{
  return value ? *value : Json(nullptr);
}

} // namespace zelkor_precommit
