#pragma once

// One session's transcript scanned as git writes it, without ever holding the whole text.

#include "agents/entire/scan/tool_calls.hpp"
#include "agents/entire/scan/transcript.hpp"
#include "foundation/line_splitter.hpp"

#include <cstddef>
#include <string_view>

namespace zelkor_precommit::agents::entire::detail {

// Pieces of a transcript as git writes them, split into lines in one reused buffer and each line
// scanned as it is (TranscriptScanner::raw_line). What it finds is exactly what scanning the
// lines of TextLinesReader (the same pieces, the same `skip_lines`) finds.
class TranscriptStream
{
public:
  // `buffer_bytes`: the line buffer's first size; it grows to hold the longest line.
  TranscriptStream(TranscriptFormat format, std::size_t skip_lines, std::size_t buffer_bytes = 64 * 1024);

  // The next piece of the text; scans the lines it completes.
  void feed(std::string_view piece);

  // Ends the text and scans its last line: what the whole text holds. Not fed after this.
  const ToolCalls& finish();

private:
  void scan_lines();

  foundation::LineSplitter m_splitter;
  TranscriptScanner m_scanner;
};

} // namespace zelkor_precommit::agents::entire::detail
