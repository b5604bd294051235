// Two state snapshots (JSON documents separated by a line of "---"), each read both ways that
// `zelkor state diff` may read it: in place with JsonDocument, and with the Json reader.
//
// Properties: JsonDocument takes only texts that the Json reader takes, and reads the same value
// (the same text when written out: integers stay integers, member order and repeats resolved
// alike); the delta of two documents is the delta of their Json values, or both fail with the
// same TypeError message.

#include "fuzz_check.hpp"
#include "host/json_document.hpp"
#include "host/json_reader.hpp"
#include "utils/snapshot_delta/document_delta.hpp"

#include <optional>
#include <string>

namespace snapshot_delta = zelkor_precommit::utils::snapshot_delta;
using zelkor_precommit::Json;
using zelkor_precommit::JsonDocument;

namespace {

constexpr std::size_t MAX_SNAPSHOT_DEPTH = 512; // as `zelkor state diff` reads snapshots

std::optional<Json> read_as_json(const std::string& text)
{
  try {
    return zelkor_precommit::read_json_document(text, MAX_SNAPSHOT_DEPTH);
  } catch (const zelkor_precommit::JsonReadError&) {
    return std::nullopt;
  }
}

// The delta written out, or the TypeError's message.
template<class Snapshot>
std::string delta_text(const Snapshot& old_state, const Snapshot& new_state)
{
  try {
    return snapshot_delta::compute_snapshot_delta(old_state, new_state).dump(2);
  } catch (const snapshot_delta::TypeError& e) {
    return std::string("TypeError: ") + e.what();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const auto pieces = zelkor_fuzz::split_documents(zelkor_fuzz::as_text(data, size), 2);
  std::optional<JsonDocument> documents[2];
  std::optional<Json> values[2];
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string text(pieces[i]);
    if (i == 1) {
      // One text parsed in place, the other copied by the parser.
      text.reserve(text.size() + zelkor_precommit::JSON_TEXT_PADDING);
    }
    documents[i] = JsonDocument::read(text, MAX_SNAPSHOT_DEPTH);
    values[i] = read_as_json(text);
    if (documents[i]) {
      FUZZ_CHECK(values[i].has_value(), "a text read in place is one the Json reader takes");
      FUZZ_CHECK(zelkor_precommit::to_json(documents[i]->root()).dump() == values[i]->dump(),
                 "the same value both ways");
    }
  }
  if (pieces.size() == 2 && documents[0] && documents[1]) {
    FUZZ_CHECK(delta_text(*documents[0], *documents[1]) == delta_text(*values[0], *values[1]),
               "the same delta both ways");
  }
  return 0;
}
