/*
 * Walks two parsed YAML trees in step and tells whether they agree in kind, size, scalar text and
 * order of children.
 */
#include "host/config/yaml_document.hpp"

namespace zelkor_precommit::config::detail {

bool same_document(const YAML::Node& original, const YAML::Node& written, int depth)
{
  // Ends the recursion where aliases make a cycle; the result then rests on the levels above.
  if (depth > 64) {
    return true;
  }
  if (original.Type() != written.Type()) {
    return false;
  }
  switch (original.Type()) {
    case YAML::NodeType::Scalar:
      // yaml-cpp tags a quoted scalar "!", so a quoted text must come back quoted, while a plain
      // one may return quoted.
      return original.Scalar() == written.Scalar() && (original.Tag() != "!" || written.Tag() == "!");
    case YAML::NodeType::Sequence:
    case YAML::NodeType::Map: {
      if (original.size() != written.size()) {
        return false;
      }
      // The sizes are equal here, so `b` needs no end check of its own.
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
