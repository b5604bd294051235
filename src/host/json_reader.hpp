#pragma once

#include "host/json.hpp"

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace zelkor_precommit {

// A JSON document that cannot be read; the message says why and where, on one line:
// "not valid JSON: line 2, column 5: syntax error ..." or
// "nested deeper than 512 levels (line 1, column 513)".
class JsonReadError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Parses one JSON document into a Json whose objects keep their members in document order; a
// key written twice keeps its first place and takes its last value. Time is linear in the text
// (Json::parse searches every object linearly per member, which is quadratic for objects of many
// members). Documents nested deeper than `max_depth` arrays and objects are refused before
// anything is built, so that nothing that walks the result recursively can exhaust the stack.
// Throws JsonReadError.
Json read_json_document(std::string_view text, std::size_t max_depth);

} // namespace zelkor_precommit
