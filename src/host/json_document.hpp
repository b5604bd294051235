#pragma once

#include "host/json.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <simdjson.h>
#include <string>

namespace zelkor_precommit {

// Spare capacity a text needs beyond its size for JsonDocument::read to parse it in place.
inline constexpr std::size_t JSON_TEXT_PADDING = simdjson::SIMDJSON_PADDING;

// A JSON document parsed by simdjson and held read-only: for large documents that are walked
// once, it costs a fraction of the time and memory of a Json tree.
class JsonDocument
{
public:
  // The document of `text`, when its value is exactly the one read_json_document(text,
  // max_depth) gives; absent when that reader must decide instead: the text is not valid JSON
  // for simdjson, is nested deeper than `max_depth`, or repeats a key in an object (which that
  // reader resolves: first place, last value). Where the two parsers differ (an integer beyond 64
  // bits, a number beyond the double range, a byte-order mark) simdjson refuses, so absent covers
  // those too. `text` is copied unless it has JSON_TEXT_PADDING bytes of spare capacity.
  static std::optional<JsonDocument> read(const std::string& text, std::size_t max_depth);

  // Reads documents one after another through one parser, whose working memory (four bytes per
  // byte of text) is then allocated once.
  class Reader
  {
  public:
    explicit Reader(std::size_t max_depth);
    ~Reader();

    // As JsonDocument::read(text, max_depth).
    std::optional<JsonDocument> read(const std::string& text);

  private:
    // Behind a pointer: the parser's layout depends on simdjson's build settings.
    std::unique_ptr<simdjson::dom::parser> m_parser;
    std::size_t m_max_depth;
  };

  simdjson::dom::element root() const noexcept { return m_document->root(); }

private:
  JsonDocument() = default;

  // Elements point at the document: it keeps its address when a JsonDocument moves.
  std::unique_ptr<simdjson::dom::document> m_document;
};

// The Json that read_json_document gives for the text of `value`, a value of a JsonDocument:
// integers from zero up unsigned, negative ones signed, as that reader makes them.
Json to_json(simdjson::dom::element value);

} // namespace zelkor_precommit
