// Editing one top-level member in a YAML text, everything else staying as written. The settings
// save built on it is tested in settings_test.cpp; these take the edit on its own.

#include "host/config/yaml_edit.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

using namespace zelkor_precommit::config::detail;

namespace {

std::string_view text_of(std::string_view text, Span span)
{
  return text.substr(span.begin, span.end - span.begin);
}

} // namespace

// What the reader finds, as the texts its places cut out.
TEST(YamlEdit, ReadsTheTopLevelAndItsPlaces)
{
  const std::string text = "a: 1 # one\nb:\n'c': &v [x, y]\n? [complex]\n: *v\n";
  const YamlSource source = read_yaml_source(text);
  EXPECT_EQ(source.root, YamlSource::Root::block_mapping);
  ASSERT_EQ(source.members.size(), 4u);
  EXPECT_EQ(source.members[0].key, "a");
  EXPECT_EQ(text_of(text, source.members[0].key_span), "a");
  EXPECT_EQ(text_of(text, source.members[0].value_span), "1");
  EXPECT_EQ(source.members[1].key, "b");
  EXPECT_FALSE(source.members[1].value_written);
  EXPECT_EQ(source.members[2].key, "c");
  EXPECT_EQ(text_of(text, source.members[2].key_span), "'c'");
  EXPECT_EQ(text_of(text, source.members[2].value_span), "&v [x, y]");
  EXPECT_FALSE(source.members[3].key);
  ASSERT_EQ(source.anchored.size(), 1u);
  EXPECT_EQ(source.anchored[0].anchor, "v");
  EXPECT_FALSE(source.anchored[0].scalar);
  ASSERT_EQ(source.aliases.size(), 1u);
  EXPECT_EQ(text_of(text, source.aliases[0].span), "*v");

  struct Case
  {
    std::string text;
    YamlSource::Root root;
    std::string line_break;
  };
  const Case roots[] = {
    { "", YamlSource::Root::none, "\n" },
    { "# only a comment\n", YamlSource::Root::none, "\n" },
    { "{a: 1}\r\n", YamlSource::Root::flow_mapping, "\r\n" },
    { "- a\n", YamlSource::Root::other, "\n" },
    { "plain text", YamlSource::Root::other, "\n" },
  };
  for (const Case& c : roots) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const YamlSource read = read_yaml_source(c.text);
    EXPECT_EQ(read.root, c.root);
    EXPECT_EQ(read.line_break, c.line_break);
  }
}

// Edits the settings never ask for in these shapes: the member found by its key's text however
// the key is quoted, a key of another kind passed over, a nested value replaced whole.
TEST(YamlEdit, SetAndRemoveOneMember)
{
  struct Case
  {
    std::string before;
    std::optional<std::string> value; // absent: remove
    std::string after;
  };
  const Case cases[] = {
    { "'k': old\nz: 1\n", "new", "'k': new\nz: 1\n" },
    { "\"k\": old # c\n", "new", "\"k\": new # c\n" },
    { "? [k]\n: 1\n", "new", "? [k]\n: 1\nk: new\n" },
    { "k: {a: 1, b: [2]}\nz: 1\n", "new", "k: new\nz: 1\n" },
    { "z: 1\n", std::nullopt, "z: 1\n" },
    { "z: 1\nk: old\n", std::nullopt, "z: 1\n" },
    { "k: old\n", "\"two words\"", "k: \"two words\"\n" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before));
    const std::string after =
      c.value ? set_top_level_value(c.before, "k", *c.value) : remove_top_level_member(c.before, "k");
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(YAML::Load(after)["z"].as<std::string>("<none>"),
              YAML::Load(c.before)["z"].as<std::string>("<none>"));
  }
}

// No edit of a text that holds several documents or does not read; no value set in a text that
// is no mapping, where nothing stands to remove either.
TEST(YamlEdit, RefusesWhatItCannotEdit)
{
  for (const std::string text : { "a: 1\n---\nb: 2\n", "a: 'open\n", "a: [1\n" }) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_THROW(set_top_level_value(text, "k", "v"), YamlTextError);
    EXPECT_THROW(remove_top_level_member(text, "k"), YamlTextError);
  }
  for (const std::string text : { "- a\n- b\n", "just text\n" }) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_THROW(set_top_level_value(text, "k", "v"), YamlTextError);
    EXPECT_EQ(remove_top_level_member(text, "k"), text);
  }
  try {
    read_yaml_source("a: 1\nb: 'open\n");
    ADD_FAILURE() << "read an unclosed quote";
  } catch (const YamlTextError& e) {
    // Where the reader stopped, and why.
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("line ") && message.find("quoted scalar") != std::string::npos)
      << message;
  }
}

// A scalar reads back as exactly its text; it is written plain only when no reader could take
// it for another type.
TEST(YamlEdit, ScalarReadsBackAsItsText)
{
  struct Case
  {
    std::string value;
    bool plain;
  };
  const Case cases[] = {
    { "zk_live_abc", true },
    { "my-project", true },
    { "a.b/c+d", true },
    { "e1", true },
    { "true", false },
    { "Yes", false },
    { "NULL", false },
    { "y", false },
    { "42", false },
    { "1e3", false },
    { "0x1F", false },
    { "", false },
    { "-x", false },
    { "_x", false },
    { " lead", false },
    { "trail ", false },
    { "a: b", false },
    { "#x", false },
    { "~", false },
    { "line\nbreak\ttab", false },
    { "quote \" and \\ back", false },
    { std::string("nul ") + '\0' + " del \x7f bell \x07", false },
    { "C1 \xc2\x85 LS \xe2\x80\xa8 PS \xe2\x80\xa9 BOM \xef\xbb\xbf", false },
    { "caf\xc3\xa9 \xf0\x9f\x98\x80", false },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    const std::string scalar = yaml_scalar(c.value);
    EXPECT_EQ(scalar == c.value, c.plain) << scalar;
    const YAML::Node read = YAML::Load("k: " + scalar + "\n")["k"];
    ASSERT_TRUE(read.IsScalar()) << scalar;
    EXPECT_EQ(read.Scalar(), c.value) << scalar;
    // Through the strict reader too, as a settings file is read.
    EXPECT_NO_THROW(read_yaml_source("k: " + scalar + "\n")) << scalar;
  }
}
