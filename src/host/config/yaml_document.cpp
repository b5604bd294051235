#include "host/config/yaml_document.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zelkor_precommit::config::detail {

namespace {

class DocumentWriter
{
public:
  explicit DocumentWriter(YAML::Emitter& out)
    : m_out(out)
  {
  }

  void write(const YAML::Node& root)
  {
    count(root);
    emit(root);
  }

private:
  struct Seen
  {
    YAML::Node node;
    int uses = 0;
    std::string anchor;
  };

  // Nodes are found by their place in the source text first; `is` settles which node it is.
  Seen* find(const YAML::Node& node)
  {
    const auto [first, last] = m_by_position.equal_range(node.Mark().pos);
    for (auto it = first; it != last; ++it) {
      if (m_seen[it->second].node.is(node)) {
        return &m_seen[it->second];
      }
    }
    return nullptr;
  }

  void count(const YAML::Node& node)
  {
    if (Seen* seen = find(node)) {
      ++seen->uses;
      return;
    }
    m_by_position.emplace(node.Mark().pos, m_seen.size());
    m_seen.push_back({ node, 1, {} });
    if (node.IsSequence()) {
      for (const YAML::Node& element : node) {
        count(element);
      }
    } else if (node.IsMap()) {
      for (const auto& member : node) {
        count(member.first);
        count(member.second);
      }
    }
  }

  // Texts that yaml-cpp would write plain although they do not read back the same: one that
  // begins "---" or "..." (at the start of a line, a document marker: the members after it were
  // lost) and one with control characters such as a lone CR (read back as a line break).
  static bool needs_quotes(const std::string& text)
  {
    return text.starts_with("---") || text.starts_with("...") ||
           std::any_of(text.begin(), text.end(), util::is_ascii_control);
  }

  static bool is_explicit_tag(const std::string& tag) { return !tag.empty() && tag != "?" && tag != "!"; }

  void emit(const YAML::Node& node)
  {
    Seen* seen = find(node);
    if (seen != nullptr && seen->uses > 1) {
      if (!seen->anchor.empty()) {
        m_out << YAML::Alias(seen->anchor);
        return;
      }
      seen->anchor = std::to_string(++m_anchors);
    }
    if (is_explicit_tag(node.Tag())) {
      m_out << YAML::VerbatimTag(node.Tag());
    }
    if (seen != nullptr && !seen->anchor.empty()) {
      m_out << YAML::Anchor(seen->anchor);
    }
    switch (node.Type()) {
      case YAML::NodeType::Sequence:
        if (node.Style() == YAML::EmitterStyle::Flow) {
          m_out << YAML::Flow;
        }
        m_out << YAML::BeginSeq;
        for (const YAML::Node& element : node) {
          emit(element);
        }
        m_out << YAML::EndSeq;
        break;
      case YAML::NodeType::Map:
        if (node.Style() == YAML::EmitterStyle::Flow) {
          m_out << YAML::Flow;
        }
        m_out << YAML::BeginMap;
        for (const auto& member : node) {
          m_out << YAML::Key;
          emit(member.first);
          m_out << YAML::Value;
          emit(member.second);
        }
        m_out << YAML::EndMap;
        break;
      case YAML::NodeType::Scalar:
        if (node.Tag() == "!" || needs_quotes(node.Scalar())) {
          m_out << YAML::DoubleQuoted;
        }
        m_out << node.Scalar();
        break;
      default:
        m_out << YAML::Null;
        break;
    }
  }

  YAML::Emitter& m_out;
  std::vector<Seen> m_seen;
  std::multimap<int, std::size_t> m_by_position;
  int m_anchors = 0;
};

} // namespace

void write_document(YAML::Emitter& out, const YAML::Node& root)
{
  DocumentWriter(out).write(root);
}

bool same_document(const YAML::Node& original, const YAML::Node& written, int depth)
{
  if (depth > 64) {
    return true;
  }
  if (original.Type() != written.Type()) {
    return false;
  }
  switch (original.Type()) {
    case YAML::NodeType::Scalar:
      return original.Scalar() == written.Scalar() && (original.Tag() != "!" || written.Tag() == "!");
    case YAML::NodeType::Sequence:
    case YAML::NodeType::Map: {
      if (original.size() != written.size()) {
        return false;
      }
      auto a = original.begin();
      auto b = written.begin();
      for (; a != original.end(); ++a, ++b) {
        const bool same = original.IsMap() ? same_document(a->first, b->first, depth + 1) &&
                                               same_document(a->second, b->second, depth + 1)
                                           : same_document(*a, *b, depth + 1);
        if (!same) {
          return false;
        }
      }
      return true;
    }
    default:
      return true;
  }
}

} // namespace zelkor_precommit::config::detail
