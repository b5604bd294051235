/*
 * Compares read_json_document with the library's own Json::parse through their dumps, so member
 * order counts as well as values, and pins the exact error text for malformed and too deep input.
 */
#include "host/json_reader.hpp"
#include "support/expect_throw_msg.hpp"

#include <gtest/gtest.h>
#include <string>

using zelkor_precommit::Json;
using zelkor_precommit::JsonReadError;
using zelkor_precommit::read_json_document;

TEST(JsonReader, ReadsWhatTheLibraryReadsInDocumentOrder)
{
  const std::string text = R"({"z": 1, "a": [true, null, -2, 18446744073709551615, 1.5e300, "é\n"],
    "m": {"y": {}, "x": []}, "dup": 1, "q": 0, "dup": {"last": true}})";
  const Json read = read_json_document(text, 64);
  EXPECT_EQ(read.dump(), Json::parse(text).dump());
  // The second "dup" replaces the value but keeps the first one's place, ahead of "q".
  EXPECT_EQ(read.dump(),
            R"({"z":1,"a":[true,null,-2,18446744073709551615,1.5e+300,"é\n"],"m":{"y":{},"x":[]},)"
            R"("dup":{"last":true},"q":0})");
  EXPECT_EQ(read_json_document(" 7 ", 1), Json(7));
}

TEST(JsonReader, LargeObjectsWithRepeatsMatchTheLibrary)
{
  std::string text = "{";
  for (int i = 0; i < 300; ++i) {
    // i % 200 gives k0 to k99 twice, and k7 comes a third time below, so 301 members shrink to
    // 200.
    text += "\"k" + std::to_string(i % 200) + "\": " + std::to_string(i) + ",";
  }
  text += "\"k7\": \"end\"}";
  EXPECT_EQ(read_json_document(text, 4).dump(), Json::parse(text).dump());
}

TEST(JsonReader, RefusesMalformedAndTooDeepDocuments)
{
  EXPECT_THROW_MSG(read_json_document("[1,\n 2,]", 8),
                   JsonReadError,
                   "not valid JSON: line 2, column 4: syntax error while parsing value - unexpected ']'; "
                   "expected '[', '{', or a literal");
  EXPECT_NO_THROW(read_json_document(R"({"a": [{"b": "[[[["}]})", 3));
  // Object, array, object are the 3 levels allowed; the '[' at column 14 opens a fourth. Brackets
  // inside a string, as above, add none.
  EXPECT_THROW_MSG(read_json_document(R"({"a": [{"b": [1]}]})", 3),
                   JsonReadError,
                   "nested deeper than 3 levels (line 1, column 14)");
  EXPECT_THROW_MSG(read_json_document("{} {}", 8),
                   JsonReadError,
                   "not valid JSON: line 1, column 4: syntax error while parsing value - unexpected '{'; "
                   "expected end of input");
}
