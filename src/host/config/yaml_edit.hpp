#pragma once

// Editing one top-level member of a YAML document in its text, so that everything else of the
// text (comments, order, quoting, spacing) stays as the user wrote it. The text is read by a
// strict YAML reader (libyaml); places are byte offsets into it.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::config::detail {

// A text that the strict reader refuses ("line 2, column 1: found unexpected end of stream
// while scanning a quoted scalar"), that holds more than one document, or an edit that cannot be
// made in the text.
class YamlTextError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Bounds the strict reader keeps, so that no later walk of the document (yaml-cpp's, the
// comparison of documents) meets a nesting or an alias expansion it cannot finish: settings nest
// a few levels and hold a few dozen nodes. The depth counts a document's collections inside one
// another, aliases expanded; the nodes are those of the document with every alias expanded.
inline constexpr std::size_t MAX_YAML_DEPTH = 64;
inline constexpr std::size_t MAX_YAML_NODES = 10000;

// Bytes [begin, end) of the text.
struct Span
{
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct TopLevelMember
{
  std::optional<std::string> key; // the text of a scalar key; absent for a key of another kind
  Span key_span;                  // from the key's anchor or tag on
  Span value_span;                // the whole value node; empty where nothing is written
  bool value_written = true;      // false for a value left out ("key:" alone), read as null
};

// A node with an anchor, and an alias naming one.
struct Anchored
{
  std::string anchor;
  Span span;
  bool scalar = false;
  std::string value;  // a scalar's text
  bool plain = false; // a scalar written without quotes or block indicator
  std::string tag;    // an explicit tag, resolved ("tag:yaml.org,2002:str"), else empty
};

struct AliasUse
{
  std::string anchor;
  Span span;
};

// The top level of the one document that a text holds.
struct YamlSource
{
  enum class Root
  {
    none,          // no node at all: empty, or only comments
    block_mapping, // key: value lines
    flow_mapping,  // { ... }
    other,         // a scalar or a sequence
  };
  Root root = Root::none;
  Span root_span;         // a flow mapping from "{" to "}"; the node of another root
  bool root_null = false; // another root that is a plain null ("", "~", "null") without anchor or tag
  std::size_t indent = 0; // a block mapping's column
  std::vector<TopLevelMember> members;
  std::vector<Anchored> anchored; // in the order of the text
  std::vector<AliasUse> aliases;  // in the order of the text
  std::string line_break = "\n";  // "\r\n" when the text's first line ends so
};

// Reads `text` (valid UTF-8) with the strict reader. Throws YamlTextError, also past
// MAX_YAML_DEPTH or MAX_YAML_NODES, as soon as the reader gets there.
YamlSource read_yaml_source(std::string_view text);

// `text` with the value of its top-level member `key` replaced by `value_yaml` (the YAML text
// of a scalar, as yaml_scalar writes it) where it stands, or with the member appended to the
// top-level mapping when there is none. Throws YamlTextError when the text is no mapping or the
// edit would change another member (an alias of the replaced value that cannot be written out).
std::string set_top_level_value(std::string_view text, std::string_view key, std::string_view value_yaml);

// `text` without its top-level member `key` (the whole line, with its comment, in a block
// mapping); `text` unchanged when it has none. Throws YamlTextError as set_top_level_value does.
std::string remove_top_level_member(std::string_view text, std::string_view key);

// `value` as a YAML scalar that reads back as exactly that text: plain when it is one word that
// no reader takes for another type (zk_live_abc, my-project), else double-quoted with escapes.
std::string yaml_scalar(std::string_view value);

} // namespace zelkor_precommit::config::detail
