#include "host/config/yaml_document.hpp"

#include <gtest/gtest.h>
#include <string>

using zelkor_precommit::config::detail::same_document;

// Two texts are the same document when they say the same, however each is written; a text
// that was quoted must stay quoted, so that no reader takes it for another type.
TEST(YamlDocument, SameDocumentComparesWhatTheTextsSay)
{
  struct Case
  {
    std::string original;
    std::string written;
    bool same;
  };
  const Case cases[] = {
    { "a: 1 # c\nb: [x, y]\n", "{a: 1, b: [x, y]}", true },
    { "a: 'text'", "a: \"text\"", true },
    { "a: x", "a: 'x'", true },
    { "a: '42'", "a: 42", false },
    { "a: 1", "a: 2", false },
    { "a: 1\nb: 2", "b: 2\na: 1", false },
    { "a: 1", "a: 1\nb: 2", false },
    { "a: [1]", "a: {1: ~}", false },
    { "a: ~", "a:", true },
    { "a: &x [1]\nb: *x", "a: [1]\nb: [1]", true },
    { "", "", true },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.original) + " / " + testing::PrintToString(c.written));
    EXPECT_EQ(same_document(YAML::Load(c.original), YAML::Load(c.written)), c.same);
  }

  // An alias may make a document cyclic: the walk stops deep down instead of running on.
  const YAML::Node cyclic = YAML::Load("&a [*a]");
  EXPECT_TRUE(same_document(cyclic, cyclic));
}
