#include "host/json_document.hpp"
#include "host/json_reader.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_precommit::JsonDocument;
using zelkor_precommit::JsonReadError;
using zelkor_precommit::read_json_document;
using zelkor_precommit::to_json;

namespace {

// The Json reader's value written out, or its error.
std::string read_by_json_reader(const std::string& text, std::size_t depth)
{
  try {
    return read_json_document(text, depth).dump();
  } catch (const JsonReadError& e) {
    return std::string("error: ") + e.what();
  }
}

std::string object_of(int members, const std::string& last)
{
  std::string text = "{";
  for (int i = 0; i < members; ++i) {
    text += "\"finding-" + std::to_string(i * 7919 % members) + "\": " + std::to_string(i) + ", ";
  }
  return text + last + "}";
}

} // namespace

// The in-place reader takes a text only where it reads exactly what the Json reader reads, and
// leaves every other text to that reader.
TEST(JsonDocument, ReadsInPlaceExactlyWhatTheJsonReaderReads)
{
  struct Row
  {
    std::string text;
    bool in_place;
  };
  const std::vector<Row> rows = {
    { R"({"z": 1, "a": [true, null, -2, 18446744073709551615, 1.5e300, "é\n", {}], "m": {"y": []}})", true },
    { "  -0 ", true },
    { "[-0.0, 1E5, 0.1e1, 1e-400, 4.9e-324, -9223372036854775808]", true },
    { R"({"k\u0041": "\ud83d\ude00", "\u0000": "\/"})", true },
    { object_of(40, R"("finding-x": {"a": 1, "b": {"a": 2}})"), true },
    { std::string(512, '[') + std::string(512, ']'), true },
    // Numbers simdjson cannot hold: the Json reader makes doubles of them, or refuses them.
    { "[18446744073709551616, -9223372036854775809]", false },
    { "[1e400]", false },
    // Repeated keys, which the Json reader resolves to the first place and the last value; escapes
    // are resolved before keys are compared.
    { R"({"a": 1, "b": 2, "a": 3})", false },
    { R"({"r": {"x": [{"k": 1, "kA": 2, "k\u0041": 3}]}})", false },
    { object_of(40, R"("finding-3": null)"), false },
    // Texts the Json reader reads although simdjson does not: a byte-order mark, a NUL after the
    // value.
    { "\xEF\xBB\xBF{\"a\": 1}", false },
    { std::string("{\"a\": 1}\0 and more", 18), false },
    // Texts both refuse, with the Json reader's message.
    { "", false },
    { R"({"a": "\ud800"})", false },
    { "{\"a\": \"\xC3\x28\"}", false },
    { "{\"a\": \"tab\tin a string\"}", false },
    { "{\"a\": 1,}", false },
    { std::string(513, '[') + std::string(513, ']'), false },
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 80));
    for (const bool spare : { false, true }) {
      std::string text = row.text;
      if (spare) {
        text.reserve(text.size() + zelkor_precommit::JSON_TEXT_PADDING);
      }
      const std::optional<JsonDocument> document = JsonDocument::read(text, 512);
      ASSERT_EQ(document.has_value(), row.in_place);
      if (document) {
        EXPECT_EQ(to_json(document->root()).dump(), read_by_json_reader(text, 512));
      }
    }
  }
}

TEST(JsonDocument, OneReaderReadsDocumentsOneAfterAnother)
{
  JsonDocument::Reader reader(4);
  const std::string large = object_of(1000, R"("last": [1, 2])");
  const std::optional<JsonDocument> first = reader.read(large);
  const std::optional<JsonDocument> refused = reader.read("[[[[[1]]]]]");
  const std::optional<JsonDocument> second = reader.read(R"({"b": [{"c": 1}]})");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(refused);
  EXPECT_EQ(to_json(first->root()).dump(), read_json_document(large, 4).dump());
  EXPECT_EQ(to_json(second->root()).dump(), R"({"b":[{"c":1}]})");
}
