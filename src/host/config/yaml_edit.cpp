#include "host/config/yaml_edit.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>
#include <map>
#include <yaml.h>

namespace zelkor_precommit::config::detail {

namespace {

// Owns the libyaml parser. Copying is off because two owners would free the same buffers.
class Parser
{
public:
  explicit Parser(std::string_view text)
  {
    if (yaml_parser_initialize(&m_parser) == 0) {
      throw YamlTextError("out of memory");
    }
    // libyaml keeps a pointer to the text and does not copy it, so the text must outlive this
    // parser.
    yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() { yaml_parser_delete(&m_parser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event into `event`; throws YamlTextError with the reader's own account of the fault.
  void next(yaml_event_t& event)
  {
    if (yaml_parser_parse(&m_parser, &event) != 0) {
      return;
    }
    const yaml_mark_t& mark = m_parser.problem_mark;
    std::string message = fmt::format("line {}, column {}: {}",
                                      mark.line + 1,
                                      mark.column + 1,
                                      m_parser.problem != nullptr ? m_parser.problem : "not valid YAML");
    if (m_parser.context != nullptr) {
      message += std::string(" ") + m_parser.context;
    }
    throw YamlTextError(message);
  }

private:
  yaml_parser_t m_parser{};
};

// Frees what libyaml allocated for one event. The event starts zeroed, so the destructor has
// nothing to free when parsing throws before filling it.
class Event
{
public:
  Event() = default;
  ~Event() { yaml_event_delete(&m_event); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  yaml_event_t& operator*() { return m_event; }
  yaml_event_t* operator->() { return &m_event; }

private:
  yaml_event_t m_event{};
};

// The reader's positions count characters, not bytes, and not a byte order mark at the start.
class ByteOffsets
{
public:
  explicit ByteOffsets(std::string_view text)
  {
    // Entry n is the byte where character n starts; UTF-8 continuation bytes (10xxxxxx) get no
    // entry. For "aéb" the table is 0, 1, 3 and then 4, the size, which serves marks at the end of
    // the text.
    for (std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        m_offsets.push_back(i);
      }
    }
    m_offsets.push_back(text.size());
  }

  Span operator()(const yaml_mark_t& begin, const yaml_mark_t& end) const { return { at(begin), at(end) }; }

private:
  std::size_t at(const yaml_mark_t& mark) const
  {
    // An index beyond the table is clamped to the size of the text, so a span cannot reach past
    // it.
    return mark.index < m_offsets.size() ? m_offsets[mark.index] : m_offsets.back();
  }

  std::vector<std::size_t> m_offsets;
};

// libyaml leaves an absent anchor or tag null; here that becomes an empty string, which the
// callers test for.
std::string text_of(const yaml_char_t* text)
{
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Applies to plain scalars: a quoted "null" is text, so the caller checks the style first.
bool is_null_text(std::string_view text)
{
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

bool is_blank(char c)
{
  return c == ' ' || c == '\t';
}

bool is_blank_or_break(char c)
{
  return is_blank(c) || c == '\n' || c == '\r';
}

// Both ends are inclusive, so a span lies inside itself.
bool inside(Span inner, Span outer)
{
  return inner.begin >= outer.begin && inner.end <= outer.end;
}

// Reads the events of `text` into `source`.
class SourceReader
{
public:
  SourceReader(std::string_view text, YamlSource& source)
    : m_offsets(text)
    , m_source(source)
  {
  }

  void read(std::string_view text)
  {
    Parser parser(text);
    int documents = 0;
    for (;;) {
      Event event;
      parser.next(*event);
      const Span span = m_offsets(event->start_mark, event->end_mark);
      switch (event->type) {
        case YAML_STREAM_END_EVENT:
          return;
        case YAML_DOCUMENT_START_EVENT:
          // A second document would be ignored by every reader of the settings.
          if (++documents > 1) {
            throw YamlTextError("holds more than one YAML document");
          }
          break;
        case YAML_SCALAR_EVENT:
          scalar(*event, span);
          break;
        case YAML_ALIAS_EVENT:
          counted(text_of(event->data.alias.anchor));
          m_source.aliases.push_back({ text_of(event->data.alias.anchor), span });
          if (m_open.empty()) {
            m_source.root = YamlSource::Root::other;
            m_source.root_span = span;
          } else {
            node(span, false);
          }
          break;
        case YAML_SEQUENCE_START_EVENT:
          collection_begins(span, text_of(event->data.sequence_start.anchor), false, false);
          break;
        case YAML_MAPPING_START_EVENT:
          if (m_open.empty()) {
            m_source.indent = event->start_mark.column;
          }
          collection_begins(span,
                            text_of(event->data.mapping_start.anchor),
                            true,
                            event->data.mapping_start.style == YAML_FLOW_MAPPING_STYLE);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          collection_ends(span);
          break;
        default:
          break;
      }
    }
  }

private:
  // A collection being read: the anchored node it is, the top-level key or value it is.
  struct Open
  {
    std::optional<std::size_t> anchored;
    std::optional<std::size_t> member;
    bool is_key = false;
    std::string anchor;
    std::size_t anchor_number = 0; // which definition of the anchor this collection is
    // The collection's own nodes so far and its depth, aliases expanded.
    std::size_t nodes = 1;
    std::size_t height = 0;
  };

  // What a node amounts to once every alias in it is expanded.
  struct Expansion
  {
    std::size_t nodes = 1;
    std::size_t height = 0;
  };

  // Counts a node into its collection: a scalar, or an alias of `anchor` as the node it names.
  void counted(const std::optional<std::string>& anchor)
  {
    Expansion expansion;
    if (anchor) {
      // An alias of an unknown anchor is refused by the readers after this one.
      if (const auto known = m_anchors.find(*anchor); known != m_anchors.end()) {
        // An alias inside the node it names makes the document endless.
        if (known->second.open) {
          throw YamlTextError("alias *" + *anchor + " stands inside the node it names");
        }
        expansion = known->second.expansion;
      }
    }
    add(expansion);
  }

  // Bounded as the events arrive, so that the reader stops at the first node past a bound; each
  // count stays at most MAX_YAML_NODES, so no sum overflows.
  void add(const Expansion& expansion)
  {
    if (m_open.size() + expansion.height > MAX_YAML_DEPTH) {
      throw YamlTextError(
        fmt::format("nested deeper than {} levels once its aliases are expanded", MAX_YAML_DEPTH));
    }
    std::size_t& nodes = m_open.empty() ? m_root_nodes : m_open.back().nodes;
    nodes += expansion.nodes;
    if (nodes > MAX_YAML_NODES) {
      throw YamlTextError(
        fmt::format("holds more than {} nodes once its aliases are expanded", MAX_YAML_NODES));
    }
    if (!m_open.empty()) {
      m_open.back().height = std::max(m_open.back().height, expansion.height);
    }
  }

  void scalar(const yaml_event_t& event, const Span& span)
  {
    const auto& data = event.data.scalar;
    const std::string value(reinterpret_cast<const char*>(data.value), data.length);
    const bool plain = data.style == YAML_PLAIN_SCALAR_STYLE;
    const bool bare = data.anchor == nullptr && data.tag == nullptr;
    counted(std::nullopt);
    if (data.anchor != nullptr) {
      m_anchors[text_of(data.anchor)] = { {}, false, ++m_definitions };
      m_source.anchored.push_back({ text_of(data.anchor), span, true, value, plain, text_of(data.tag) });
    }
    if (m_open.empty()) {
      m_source.root = YamlSource::Root::other;
      m_source.root_span = span;
      m_source.root_null = plain && bare && is_null_text(value);
      return;
    }
    if (node(span, plain && bare && span.begin == span.end)) {
      m_source.members.back().key = value;
    }
  }

  // Records a node below the root that begins at `span`; true when it is a top-level key.
  bool node(const Span& span, bool left_out)
  {
    // Deeper nodes must not pass, or they would upset the alternation of keys and values in the
    // root mapping.
    if (m_open.size() != 1 || !m_in_root_mapping) {
      return false;
    }
    const bool is_key = m_expect_key;
    m_expect_key = !m_expect_key;
    if (is_key) {
      // The key's text stays absent until scalar() fills it in. A key that is an alias or a
      // collection therefore never matches a lookup by name.
      m_source.members.push_back({ std::nullopt, span, {}, true });
    } else {
      m_source.members.back().value_span = span;
      m_source.members.back().value_written = !left_out;
    }
    return is_key;
  }

  void collection_begins(const Span& span, const std::string& anchor, bool mapping, bool flow)
  {
    if (m_open.size() + 1 > MAX_YAML_DEPTH) {
      throw YamlTextError(fmt::format("nested deeper than {} levels", MAX_YAML_DEPTH));
    }
    Open open;
    open.anchor = anchor;
    if (!anchor.empty()) {
      // An alias names the latest definition of its anchor: the one begun last.
      open.anchor_number = ++m_definitions;
      m_anchors[anchor] = { {}, true, open.anchor_number };
    }
    if (!anchor.empty()) {
      open.anchored = m_source.anchored.size();
      m_source.anchored.push_back({ anchor, span, false, "", false, "" });
    }
    if (m_open.empty()) {
      m_source.root = !mapping ? YamlSource::Root::other
                      : flow   ? YamlSource::Root::flow_mapping
                               : YamlSource::Root::block_mapping;
      m_source.root_span = span;
      m_in_root_mapping = mapping;
    } else if (m_open.size() == 1 && m_in_root_mapping) {
      open.is_key = m_expect_key;
      node(span, false);
      open.member = m_source.members.size() - 1;
    }
    m_open.push_back(open);
  }

  void collection_ends(const Span& span)
  {
    const Open open = m_open.back();
    m_open.pop_back();
    const Expansion made{ open.nodes, open.height + 1 };
    if (!open.anchor.empty()) {
      if (AnchorState& state = m_anchors[open.anchor]; state.number == open.anchor_number) {
        state = { made, false, open.anchor_number };
      }
    }
    add(made);
    if (open.anchored) {
      m_source.anchored[*open.anchored].span.end = span.end;
    }
    if (open.member) {
      TopLevelMember& member = m_source.members[*open.member];
      (open.is_key ? member.key_span : member.value_span).end = span.end;
    }
    if (m_open.empty()) {
      m_source.root_span.end = span.end;
    }
  }

  ByteOffsets m_offsets;
  YamlSource& m_source;
  std::vector<Open> m_open;
  // The latest definition of each anchor: what it expands to once it is complete.
  struct AnchorState
  {
    Expansion expansion;
    bool open = false;
    std::size_t number = 0;
  };
  std::map<std::string, AnchorState> m_anchors;
  std::size_t m_definitions = 0;
  std::size_t m_root_nodes = 0;
  bool m_in_root_mapping = false;
  // Keys and values of the root mapping arrive in turn; node() flips this at each of them.
  bool m_expect_key = true;
};

// An empty span makes an insertion, an empty text a deletion.
struct Replacement
{
  Span span;
  std::string text;
};

std::string apply(std::string_view text, std::vector<Replacement> edits)
{
  // The spans refer to the original text, so the edits are applied from front to back while the
  // gaps are copied. In "a: 1\n", replacing bytes 3 to 4 by "2" copies "a: ", adds "2" and then
  // copies the line break.
  std::sort(edits.begin(), edits.end(), [](const Replacement& a, const Replacement& b) {
    return a.span.begin < b.span.begin;
  });
  std::string out;
  std::size_t done = 0;
  for (const Replacement& edit : edits) {
    // Edits may touch but not overlap: bytes already dropped or replaced cannot be edited again.
    if (edit.span.begin < done) {
      throw YamlTextError("overlapping edits");
    }
    out.append(text.substr(done, edit.span.begin - done));
    out.append(edit.text);
    done = edit.span.end;
  }
  out.append(text.substr(done));
  return out;
}

// The first of several equal keys is returned. The pointer is good as long as `source` lives and
// its members are not changed.
const TopLevelMember* find_member(const YamlSource& source, std::string_view key)
{
  for (const TopLevelMember& member : source.members) {
    if (member.key == key) {
      return &member;
    }
  }
  return nullptr;
}

// A word that reads back as the same text in a plain scalar, in block and in flow context alike.
bool is_plain_word(std::string_view text)
{
  // The first character is held to a stricter set, so that a leading "-" or "." is refused.
  if (text.empty() || !(std::isalnum(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '/' ||
           c == '+';
  });
}

std::string double_quoted(std::string_view value)
{
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    const std::string_view rest = value.substr(i);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += value[i];
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{:04X}", byte);
    } else if (byte == 0xC2 && rest.size() > 1 && static_cast<unsigned char>(rest[1]) <= 0x9F) {
      // C1 controls are no printable YAML characters.
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(rest[1]));
      ++i;
    } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") ||
               rest.starts_with("\xEF\xBB\xBF")) {
      // Line and paragraph separators break lines for a YAML 1.1 reader; a byte order mark is
      // no text either.
      out += rest[0] == '\xEF' ? "\\uFEFF" : rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
      // These sequences have three bytes; the loop itself steps over the remaining one.
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out + "\"";
}

// The scalar that an alias names, written where the alias stood. A plain one is written plain
// again, as quoting it could change its type; where it cannot stand plain (a comma in a flow
// sequence), the edited text does not read back the same and the save is refused.
std::string written_out(const Anchored& node)
{
  // A collection has no one-line text recorded, and a plain scalar with a line break would not
  // read back as the same text, so both are refused.
  if (!node.scalar || (node.plain && node.value.find('\n') != std::string::npos)) {
    throw YamlTextError("an alias of the changed value cannot be written out");
  }
  // The parser delivers tags already resolved, hence the verbatim form: !!str becomes
  // !<tag:yaml.org,2002:str>.
  std::string text = node.tag.empty() ? "" : "!<" + node.tag + "> ";
  if (node.plain) {
    // An empty null is written as "~" so that something stands where the alias was.
    return text + (node.value.empty() ? "~" : node.value);
  }
  return text + double_quoted(node.value);
}

// Writes out, as the nodes they name, the aliases outside `changed` that name a node inside it:
// the node goes, and what the aliases said must stay.
void write_out_aliases(const YamlSource& source, Span changed, std::vector<Replacement>& edits)
{
  // With "a: &k abc" and "b: *k", replacing the value of `a` takes the anchor away, so `b` has to
  // become "abc".
  for (std::size_t i = 0; i < source.anchored.size(); ++i) {
    const Anchored& node = source.anchored[i];
    if (!inside(node.span, changed)) {
      continue;
    }
    // An alias names the last node anchored so before it.
    std::size_t until = std::string::npos;
    // Anchored nodes are stored in document order, so the first later one with the same name ends
    // the reach of this one.
    for (std::size_t j = i + 1; j < source.anchored.size(); ++j) {
      if (source.anchored[j].anchor == node.anchor) {
        until = source.anchored[j].span.begin;
        break;
      }
    }
    for (const AliasUse& use : source.aliases) {
      // Aliases inside the changed span vanish with it and need no text; an edit for them would
      // also overlap the main one.
      if (use.anchor == node.anchor && use.span.begin >= node.span.end && use.span.begin < until &&
          !inside(use.span, changed)) {
        edits.push_back({ use.span, written_out(node) });
      }
    }
  }
}

bool at_line_start(std::string_view text, std::size_t at)
{
  return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
}

// The edit that appends the member `key: value` to the top-level mapping, or makes a mapping of
// an empty document.
Replacement appended_member(std::string_view text,
                            const YamlSource& source,
                            std::string_view key,
                            std::string_view value_yaml)
{
  const std::string member = std::string(key) + ": " + std::string(value_yaml);
  switch (source.root) {
    case YamlSource::Root::none: {
      // The document holds no node, but may hold comments. An unfinished last line is ended first,
      // or the member would become part of it: "# note" gives "# note", then the member on its own
      // line.
      const bool break_first = !text.empty() && !at_line_start(text, text.size());
      return { { text.size(), text.size() },
               (break_first ? source.line_break : "") + member + source.line_break };
    }
    case YamlSource::Root::other: {
      if (!source.root_null) {
        throw YamlTextError("the document is no mapping");
      }
      // A block mapping needs a line of its own. In "--- ~\n" the "~" gives way to a line break
      // and the member, and the line break already there ends the line.
      std::string replacement = at_line_start(text, source.root_span.begin) ? "" : source.line_break;
      replacement += member;
      if (source.root_span.end == text.size()) {
        replacement += source.line_break;
      }
      return { source.root_span, replacement };
    }
    case YamlSource::Root::flow_mapping: {
      // Right before the "}": the blanks before it may be what ends the last member.
      const std::size_t at = source.root_span.end - 1;
      // Looks back over blanks for the character that decides the separator, without moving the
      // insertion point. "{}" takes the bare member, "{a: 1,}" a blank before it, and "{a: 1}"
      // becomes "{a: 1, b: 2}".
      std::size_t last = at;
      while (last > source.root_span.begin + 1 && is_blank_or_break(text[last - 1])) {
        --last;
      }
      const char before = text[last - 1];
      return { { at, at }, before == '{' ? member : before == ',' ? " " + member : ", " + member };
    }
    case YamlSource::Root::block_mapping:
      break;
  }
  if (source.members.empty()) {
    throw YamlTextError("the mapping has no member to follow");
  }
  const TopLevelMember& last = source.members.back();
  std::size_t at = std::max(last.key_span.end, last.value_span.end);
  std::string replacement;
  // If the last value ends in mid-line, the new member goes below that line, which keeps a
  // trailing comment where it is. A value that already ends at a line start is followed directly.
  if (!at_line_start(text, at)) {
    const std::size_t line_end = text.find('\n', at);
    if (line_end == std::string_view::npos) {
      at = text.size();
      replacement = source.line_break;
    } else {
      at = line_end + 1;
    }
  }
  // Members of a block mapping must share one column, so the root's indentation is repeated.
  replacement += std::string(source.indent, ' ') + member + source.line_break;
  return { { at, at }, replacement };
}

// `member`'s place in a block mapping, widened to its whole lines: the indentation (and a "? "
// of an explicit key) before it, the blanks, a comment and the line break after it.
Span block_member_lines(std::string_view text, Span span)
{
  std::size_t line_start = span.begin;
  while (line_start > 0 && text[line_start - 1] != '\n') {
    --line_start;
  }
  std::string_view before = text.substr(line_start, span.begin - line_start);
  while (!before.empty() && is_blank(before.back())) {
    before.remove_suffix(1);
  }
  if (before.ends_with('?')) {
    before.remove_suffix(1);
  }
  // When something other than blanks precedes the member on its line, the start is left alone and
  // that text stays.
  if (std::all_of(before.begin(), before.end(), is_blank)) {
    span.begin = line_start;
  }
  // A block collection can end at the start of the next line; going on would take in part of the
  // following member.
  if (at_line_start(text, span.end)) {
    return span;
  }
  std::size_t end = span.end;
  while (end < text.size() && is_blank(text[end])) {
    ++end;
  }
  if (end < text.size() && text[end] == '#') {
    // Without a further line break find() returns npos, and min() turns that into the end of the
    // text.
    end = std::min(text.find('\n', end), text.size());
  }
  if (end < text.size() && text[end] == '\r') {
    ++end;
  }
  // In "a: 1  # x\nb: 2\n" the span of `a` grows from 0-4 to 0-10, which leaves "b: 2\n". If other
  // text follows on the line, the end stays at the value.
  if (end < text.size() && text[end] == '\n') {
    span.end = end + 1;
  } else if (end == text.size()) {
    span.end = end;
  }
  return span;
}

// `member`'s place in a flow mapping with the comma that parts it from a neighbour.
Span flow_member_with_comma(std::string_view text, Span span)
{
  std::size_t after = span.end;
  while (after < text.size() && is_blank_or_break(text[after])) {
    ++after;
  }
  // The comma after the member is preferred: taking `a` out of "{a: 1, b: 2}" removes bytes 1 to 7
  // and leaves "{b: 2}".
  if (after < text.size() && text[after] == ',') {
    span.end = after + 1;
    while (span.end < text.size() && is_blank(text[span.end])) {
      ++span.end;
    }
    return span;
  }
  std::size_t before = span.begin;
  while (before > 0 && is_blank_or_break(text[before - 1])) {
    --before;
  }
  // The last member takes the comma before it instead, so "{a: 1, b: 2}" without `b` is "{a: 1}".
  // A sole member has no comma, and "{}" remains.
  if (before > 0 && text[before - 1] == ',') {
    span.begin = before - 1;
  }
  return span;
}

} // namespace

YamlSource read_yaml_source(std::string_view text)
{
  YamlSource source;
  // The first line break decides the style of added lines, so a file with \r\n endings gets its
  // new lines ended alike.
  const std::size_t first_break = text.find('\n');
  if (first_break != std::string_view::npos && first_break > 0 && text[first_break - 1] == '\r') {
    source.line_break = "\r\n";
  }
  SourceReader(text, source).read(text);
  // The reader notes the column for a flow mapping too, where it says nothing about indentation.
  if (source.root != YamlSource::Root::block_mapping) {
    source.indent = 0;
  }
  return source;
}

// `value_yaml` is inserted as it stands, so it must already be valid YAML, such as the result of
// yaml_scalar().
std::string set_top_level_value(std::string_view text, std::string_view key, std::string_view value_yaml)
{
  const YamlSource source = read_yaml_source(text);
  std::vector<Replacement> edits;
  if (const TopLevelMember* member = find_member(source, key)) {
    if (!member->value_written) {
      // "key:" alone: the value goes right after the colon.
      const std::size_t at = member->value_span.begin;
      // Without a blank after the colon "key:v" would read as one word. "key:\n" becomes "key:
      // v\n", and a blank already there is not doubled.
      const bool blank_before = at > 0 && is_blank(text[at - 1]);
      edits.push_back({ { at, at }, (blank_before ? "" : " ") + std::string(value_yaml) });
    } else {
      // The span includes an anchor or tag of the old value, so these go with it, and aliases
      // elsewhere that relied on the anchor are written out.
      edits.push_back({ member->value_span, std::string(value_yaml) });
      write_out_aliases(source, member->value_span, edits);
    }
  } else {
    edits.push_back(appended_member(text, source, key, value_yaml));
  }
  return apply(text, std::move(edits));
}

// An absent key gives the text back unchanged, though the text is parsed first, so invalid YAML
// throws even then.
std::string remove_top_level_member(std::string_view text, std::string_view key)
{
  const YamlSource source = read_yaml_source(text);
  const TopLevelMember* member = find_member(source, key);
  if (member == nullptr) {
    return std::string(text);
  }
  Span span{ member->key_span.begin, std::max(member->key_span.end, member->value_span.end) };
  span = source.root == YamlSource::Root::flow_mapping ? flow_member_with_comma(text, span)
                                                       : block_member_lines(text, span);
  std::vector<Replacement> edits{ { span, "" } };
  // Uses the widened span, the bytes that really go, to decide which anchors are lost.
  write_out_aliases(source, span, edits);
  return apply(text, std::move(edits));
}

std::string yaml_scalar(std::string_view value)
{
  // Words that YAML 1.1 readers take for booleans or null.
  static constexpr std::array<std::string_view, 9> SPECIAL = { "y",   "n",    "yes",   "no",  "on",
                                                               "off", "true", "false", "null" };
  // Compared in lower case so that spellings such as "Yes" or "NULL" are caught as well.
  std::string lowered;
  for (const char c : value) {
    lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Left plain if it starts with a letter and is no special word: "abc-1" stays, while "12", "No"
  // and an empty value are quoted so that they read back as text. is_plain_word() comes first
  // because it refuses an empty value, which makes value[0] valid.
  const bool plain = is_plain_word(value) && std::isalpha(static_cast<unsigned char>(value[0])) &&
                     std::find(SPECIAL.begin(), SPECIAL.end(), lowered) == SPECIAL.end();
  return plain ? std::string(value) : double_quoted(value);
}

} // namespace zelkor_precommit::config::detail
