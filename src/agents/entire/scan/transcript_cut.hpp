#pragma once

// A stored transcript read with a cut: where an earlier stored transcript of its session would
// end in it, were it the start of this one. What the lines from there hold, and a hash of the
// bytes before it to prove that they are that earlier transcript, come from the same read.

#include "agents/entire/scan/tool_calls.hpp"
#include "agents/entire/scan/transcript.hpp"
#include "foundation/hash64.hpp"
#include "foundation/line_splitter.hpp"
#include "foundation/sha1.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelkor_precommit::agents::entire::detail {

// What a read with a cut found.
struct CutRead
{
  std::size_t cut_line = 0;          // lines ended before the cut
  std::array<ToolCalls, 2> from_cut; // the lines from the cut_line'th and from the next
  // When the text reaches the cut: the object id the bytes before it would have (Proof::blob),
  // or their Hash64 (Proof::hash).
  std::string cut_id;
  std::optional<std::uint64_t> cut_hash;
  std::optional<std::uint64_t> hash; // the whole text's Hash64, when asked for
  bool cut_ends_line = true;         // the byte before the cut ends a line (or there is none)
  bool line_ends_at_cut = true;      // the text ends at the cut or a line end follows it
  std::size_t bytes = 0;             // of the whole text
  std::size_t lines = 0;             // of the whole text, as the walk splits it
  bool window_empty = true;          // no line with text at or after the window's start (if given)

  // Lines in common with the earlier text, when the bytes before the cut are that text: its
  // lines, the last one too when this text does not extend it.
  std::size_t common() const noexcept { return cut_line + (!cut_ends_line && line_ends_at_cut ? 1 : 0); }
  const ToolCalls& own() const noexcept { return from_cut[common() - cut_line]; }
};

// Takes a transcript's bytes (bytes()) and its lines as the walk splits them (line()), or both
// at once (feed(), with a splitter of its own), and gives what a read with a cut finds.
class CutProbe
{
public:
  enum class Proof
  {
    blob, // the bytes before the cut compared with a blob's object id
    hash, // the bytes before the cut compared with another read's whole text, by Hash64
  };
  // `whole`: the whole text's Hash64 too.
  CutProbe(TranscriptFormat format,
           std::size_t cut,
           Proof proof,
           std::optional<std::size_t> window_start = std::nullopt,
           bool whole = false);

  void bytes(std::string_view piece);
  void line(std::size_t index, std::string_view text);

  // bytes() and line() of the next piece, except that the lines before the cut are only
  // counted, never split or scanned.
  void feed(std::string_view piece);
  // After the last piece: what the read found. Not fed after this.
  CutRead finish();

private:
  void split_lines();
  void count_ends(std::string_view before);

  std::size_t m_cut;
  Proof m_proof;
  std::optional<std::size_t> m_window_start;
  bool m_whole;
  TranscriptScanner m_at_cut;    // the line the cut is in
  TranscriptScanner m_after_cut; // the lines after it
  CutRead m_read;
  foundation::Sha1 m_blob;
  foundation::Hash64 m_hash;
  std::size_t m_counted = 0; // bytes taken
  std::size_t m_ends = 0;    // line ends before the cut
  bool m_after_cr = false;
  char m_last_before_cut = '\n';
  std::optional<char> m_first_after_cut;
  std::optional<foundation::LineSplitter> m_splitter;
  std::size_t m_index = 0;
  bool m_skip = false; // the splitter begins at the cut's line, given m_tail first
  std::string m_tail;  // the bytes since the last line end before the cut
};

// A session's row of a checkpoint: (checkpoint id, its place among the checkpoint's sessions).
using RowKey = std::pair<std::string, std::size_t>;

// What a session's walk asks a record read of a row's file to find beside its record.
struct CutAsk
{
  std::string path; // the row's file: the read must be of it
  std::size_t cut = 0;
  bool whole = false; // the whole text's hash too: a later row's cut may follow it
};
using CutAsks = std::map<RowKey, CutAsk>;
using CutReads = std::map<RowKey, CutRead>;

} // namespace zelkor_precommit::agents::entire::detail
