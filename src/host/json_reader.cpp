/*
 * Reads JSON text in two passes. The first walks the bytes with a bracket counter and refuses deep
 * nesting before any value exists; the second drives nlohmann's SAX parser into a builder that
 * keeps a stack of open containers. Each finished value goes to the container on top of the stack,
 * or becomes the result when none is open. Repeated keys are settled only when their object
 * closes, and failures of either pass leave as JsonReadError.
 */
#include "host/json_reader.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zelkor_precommit {

namespace {

void check_depth(std::string_view text, std::size_t max_depth)
{
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t column = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      // An escaped character never ends the string: in "\\" the second backslash clears the flag,
      // so the quote after it closes the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        throw JsonReadError("nested deeper than " + std::to_string(max_depth) + " levels (line " +
                            std::to_string(line) + ", column " + std::to_string(column) + ")");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

// Builds each object from a plain vector of members and hands it to the ordered map in one go,
// with its exact size reserved: the map's elements hold a const key, so growing it would copy
// every value already in it.
class OrderedBuilder : public nlohmann::json_sax<Json>
{
public:
  Json result;
  std::string error;

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override
  {
    m_stack.push_back({ true, {}, {}, {} });
    return true;
  }

  bool key(string_t& value) override
  {
    m_stack.back().key = std::move(value);
    return true;
  }

  bool end_object() override
  {
    // The frame leaves the stack before add() runs, so that the finished object lands in its
    // parent and not in itself.
    Frame frame = std::move(m_stack.back());
    m_stack.pop_back();
    return add(build_object(frame.members));
  }

  bool start_array(std::size_t) override
  {
    m_stack.push_back({ false, {}, {}, {} });
    return true;
  }

  bool end_array() override
  {
    Frame frame = std::move(m_stack.back());
    m_stack.pop_back();
    return add(Json(std::move(frame.elements)));
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
  {
    // "[json.exception.parse_error.101] parse error at line 2, column 5: syntax error ..."
    error = e.what();
    const std::string marker = "parse error at ";
    if (const auto at = error.find(marker); at != std::string::npos) {
      error.erase(0, at + marker.size());
    }
    return false;
  }

private:
  using Member = std::pair<std::string, Json>;

  // A container still being read. Objects use `members`, with `key` holding the name that waits
  // for its value; arrays use only `elements`.
  struct Frame
  {
    bool is_object;
    std::vector<Member> members;
    Json::array_t elements;
    std::string key;
  };

  bool add(Json value)
  {
    if (m_stack.empty()) {
      result = std::move(value);
    } else if (Frame& top = m_stack.back(); top.is_object) {
      top.members.emplace_back(std::move(top.key), std::move(value));
    } else {
      top.elements.push_back(std::move(value));
    }
    return true;
  }

  static Json build_object(std::vector<Member>& members)
  {
    // A repeated key keeps its first place and takes the last value. Repeats are found by
    // sorting (never by hashing, so no crafted keys can make it quadratic); `dropped` stays
    // empty in the common case of none.
    std::vector<bool> dropped;
    // Moves the later value into the first place and marks the later entry. For
    // {"a":1,"b":2,"a":3}, index 0 takes 3 and index 2 is dropped, giving {"a":3,"b":2}. Repeats
    // must come in document order, so that the last value wins.
    const auto drop_repeat = [&](std::size_t first, std::size_t repeat) {
      members[first].second = std::move(members[repeat].second);
      if (dropped.empty()) {
        dropped.assign(members.size(), false);
      }
      dropped[repeat] = true;
    };
    if (members.size() <= 16) {
      for (std::size_t i = 1; i < members.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (members[j].first == members[i].first) {
            drop_repeat(j, i);
            break;
          }
        }
      }
    } else {
      std::vector<std::size_t> order(members.size());
      for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
      }
      // Sorts indices, so the members keep their places. Equal keys fall back to the lower index:
      // each run then starts at the key's first place and goes on in document order.
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = members[a].first.compare(members[b].first);
        return c < 0 || (c == 0 && a < b);
      });
      for (std::size_t run = 0; run < order.size();) {
        std::size_t next = run + 1;
        for (; next < order.size() && members[order[next]].first == members[order[run]].first; ++next) {
          drop_repeat(order[run], order[next]);
        }
        run = next;
      }
    }
    Json object = Json::object();
    // Appending to the underlying vector skips the map's own search for the key, which is sound
    // only because repeats are already marked.
    auto& out = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    out.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (dropped.empty() || !dropped[i]) {
        out.emplace_back(std::move(members[i].first), std::move(members[i].second));
      }
    }
    return object;
  }

  std::vector<Frame> m_stack;
};

} // namespace

Json read_json_document(std::string_view text, std::size_t max_depth)
{
  check_depth(text, max_depth);
  OrderedBuilder builder;
  if (!Json::sax_parse(text, &builder)) {
    throw JsonReadError("not valid JSON: " + builder.error);
  }
  // `result` is a member, not a local, so without the move the return would copy the whole tree.
  return std::move(builder.result);
}

} // namespace zelkor_precommit
