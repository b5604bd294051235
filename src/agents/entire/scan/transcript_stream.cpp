/*
 * Pushes each piece of a transcript through a line splitter and scans the lines it completes at
 * once, so a line broken across pieces waits in the splitter.
 */
#include "agents/entire/scan/transcript_stream.hpp"

namespace zelkor_precommit::agents::entire::detail {

TranscriptStream::TranscriptStream(TranscriptFormat format, std::size_t skip_lines, std::size_t buffer_bytes)
  : m_splitter(git_line_options(skip_lines, buffer_bytes))
  , m_scanner(format)
{
}

void TranscriptStream::feed(std::string_view piece)
{
  m_splitter.feed(piece);
  scan_lines();
}

const ToolCalls& TranscriptStream::finish()
{
  // A last line without a line end comes out only now, hence the second drain.
  m_splitter.finish();
  scan_lines();
  return m_scanner.found();
}

void TranscriptStream::scan_lines()
{
  while (const auto line = m_splitter.next_line()) {
    m_scanner.raw_line(*line);
  }
}

} // namespace zelkor_precommit::agents::entire::detail
