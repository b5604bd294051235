#pragma once

#include <yaml-cpp/yaml.h>

// Comparing two settings documents by what they say.
namespace zelkor_precommit::config::detail {

// True when `written`, read back, holds what `original` held: the same kinds, texts and keys in
// the same order, quoted text still quoted. Aliases may make a document cyclic, so the walk
// stops trusting nothing deeper than 64 levels; settings nest a few levels at most.
bool same_document(const YAML::Node& original, const YAML::Node& written, int depth = 0);

} // namespace zelkor_precommit::config::detail
