#pragma once

#include <yaml-cpp/yaml.h>

// Writing a settings document back as YAML without changing what it says.
namespace zelkor_precommit::config::detail {

// Writes `root` to `out` as yaml-cpp would, except where that would not read back the same: a
// scalar that was quoted stays quoted (yaml-cpp's writer drops the quotes wherever the text may
// stand plain, so "0042" came back as the number 42), and a text that would read as a document
// marker or hold control characters is quoted. Explicit tags are kept, flow collections stay in
// flow style, and a node reached twice (an alias) is anchored once.
void write_document(YAML::Emitter& out, const YAML::Node& root);

// True when `written`, read back, holds what `original` held: the same kinds, texts and keys in
// the same order, quoted text still quoted. Aliases may make a document cyclic, so the walk
// stops trusting nothing deeper than 64 levels; settings nest a few levels at most.
bool same_document(const YAML::Node& original, const YAML::Node& written, int depth = 0);

} // namespace zelkor_precommit::config::detail
