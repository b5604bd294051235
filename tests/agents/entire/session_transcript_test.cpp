// A session's transcript as stored: chunks joined back, and only this commit's part counted.

#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/read/session_transcript.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/whole_text.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using zelkor_test::CheckpointRepo;
using zelkor_test::TreeFiles;

namespace {

// One transcript row with a single tool_use block and no line feed at its end, so that the tests
// set the line counts themselves. The name goes in unescaped and must need no JSON escaping.
std::string tool_call_line(const std::string& name)
{
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":")" + name + R"("}]}})";
}

// The transcript's bytes as stream_transcript hands them over, in one string.
std::optional<std::string> read_transcript(detail::ReadContext& context,
                                           std::string_view rev,
                                           std::string_view path,
                                           std::size_t probe_bytes = detail::CHUNK_PROBE_BYTES)
{
  std::string text;
  const auto append = [&](std::string_view piece) {
    text.append(piece);
    return true;
  };
  // Pieces appended before a failure are dropped, which keeps a failed read apart from an empty
  // transcript.
  if (!detail::stream_transcript(context, rev, path, append, probe_bytes)) {
    return std::nullopt;
  }
  return text;
}

// Keeps three outcomes apart: no record at all, a record with an empty breakdown, and the
// breakdown's JSON. The dump is compared as text, so the order of the tools counts as well as
// their numbers.
std::string breakdown(const CheckpointRepo& repo, const std::string& commit)
{
  const auto t = EntireAdapter().get_telemetry_for_commit(commit, repo.root());
  return !t ? "<absent>" : t->tool_breakdown.empty() ? "<none>" : t->tool_breakdown.dump();
}

} // namespace

TEST(SessionTranscript, ChunkIndex)
{
  // The suffix is a dot and at least three digits with nothing behind them: .01 is too short,
  // .1000 is fine and .000 is a valid index 0. A number too big for size_t gives nullopt instead
  // of a wrapped index.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
    { "full.jsonl.001", 1 },
    { "full.jsonl.999", 999 },
    { "full.jsonl.1000", 1000 },
    { "full.jsonl.000", 0 },
    { "full.jsonl", std::nullopt },
    { "full.jsonl.01", std::nullopt },
    { "full.jsonl.x01", std::nullopt },
    { "full.jsonl.001.tmp", std::nullopt },
    { "full.jsonl001", std::nullopt },
    { "other.jsonl.001", std::nullopt },
    { "full.jsonl.99999999999999999999999", std::nullopt },
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(detail::chunk_index(name, "full.jsonl"), expected);
  }
}

TEST(SessionTranscript, ChunksJoinInIndexOrder)
{
  CheckpointRepo repo;
  // Each chunk lost its final line feed; a blank line at a cut stays a blank line.
  repo.set_checkpoint_ref("a1b2c3d4e5f6",
                          { { "0/full.jsonl", "l0\nl1\n" },
                            { "0/full.jsonl.001", "l3" },
                            { "0/full.jsonl.002", "l4\nl5" },
                            { "0/full.jsonl.010", "l6" },
                            { "0/full.jsonl.999", "l7" },
                            { "0/full.jsonl.1000", "l8" },
                            { "0/full.jsonl.01", "not a chunk" },
                            { "0/full.jsonl.bak", "not a chunk" },
                            { "0/full.jsonl.003/x", "a folder, not a chunk" },
                            { "0/transcript.jsonl", "not a chunk" } });
  const std::string rev = "refs/entire/checkpoints/f6/a1b2c3d4e5f6";
  {
    ReadReport report{ .list_reads = true };
    detail::ReadContext context(repo.root(), &report);
    // A probe size of 0 has chunks looked for even behind this 6-byte base file. One line feed
    // goes between pieces; the base already ends in one, hence the blank line before l3. By name
    // .1000 would sort before .999, by index l8 comes last.
    EXPECT_EQ(read_transcript(context, rev, "0/full.jsonl", 0), "l0\nl1\n\nl3\nl4\nl5\nl6\nl7\nl8");
    // Six pieces are read, the base and chunks 1, 2, 10, 999 and 1000; the listing makes it 7.
    // Gaps in the numbering do not end the join.
    EXPECT_EQ(report.reads.size(), 7u) << "one listing and one read per chunk";
  }
  {
    // Below the probe size nothing is listed: no git process is added.
    ReadReport report{ .list_reads = true };
    detail::ReadContext context(repo.root(), &report);
    // The chunks are in the tree here too, yet only the base file comes back, because its 6 bytes
    // lie under the default probe size.
    EXPECT_EQ(read_transcript(context, rev, "0/full.jsonl"), "l0\nl1\n");
    EXPECT_EQ(report.reads, std::vector<std::string>{ "read " + rev + ":0/full.jsonl (6 bytes)" });
  }
  detail::ReadContext context(repo.root());
  EXPECT_EQ(read_transcript(context, rev, "0/missing.jsonl", 0), std::nullopt);
}

TEST(SessionTranscript, DropLeadingLines)
{
  // A last line without a line feed is still a line, so dropping two empties "a\nb" just as it
  // does "a\nb\n". A carriage return goes with its line, and asking for more lines than there are
  // leaves an empty text.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
    { "a\nb\nc", 0, "a\nb\nc" }, { "a\nb\nc", 1, "b\nc" }, { "a\n\nc", 2, "c" }, { "a\nb\n", 2, "" },
    { "a\nb", 2, "" },           { "a\r\nb", 1, "b" },     { "", 3, "" },
  };
  // Taken by value because drop_leading_lines changes the text in place and the table is const.
  for (auto [text, lines, expected] : cases) {
    SCOPED_TRACE(text + " @" + std::to_string(lines));
    zelkor_test::drop_leading_lines(text, lines);
    EXPECT_EQ(text, expected);
  }
}

TEST(SessionTranscript, OnlyThisCommitsPartIsCounted)
{
  // Lines 0..4: Read, a blank line, Edit, Grep, Grep.
  const std::string transcript = tool_call_line("Read") + "\n\n" + tool_call_line("Edit") + "\n" +
                                 tool_call_line("Grep") + "\n" + tool_call_line("Grep") + "\n";
  struct Case
  {
    const char* name;
    // Spliced in behind token_usage, so a value that is not empty brings its own leading comma.
    std::string start_members;
    std::string expected;
  };
  // Start 2 skips Read and the blank line, leaving Edit and both Greps; start 3 skips Edit as
  // well. With five lines, 5 is the first start that leaves nothing. A negative start reads from
  // the beginning.
  const std::vector<Case> cases = {
    { "no start: the whole session", "", R"({"Read":1,"Edit":1,"Grep":2})" },
    { "start 0", R"(, "checkpoint_transcript_start": 0)", R"({"Read":1,"Edit":1,"Grep":2})" },
    { "blank lines count", R"(, "checkpoint_transcript_start": 2)", R"({"Edit":1,"Grep":2})" },
    { "the deprecated member when the first is 0",
      R"(, "checkpoint_transcript_start": 0, "transcript_lines_at_start": 3)",
      R"({"Grep":2})" },
    { "the first member wins",
      R"(, "checkpoint_transcript_start": 4, "transcript_lines_at_start": 1)",
      R"({"Grep":1})" },
    { "at the end", R"(, "checkpoint_transcript_start": 5)", "<none>" },
    { "past the end", R"(, "checkpoint_transcript_start": 99)", "<none>" },
    { "negative", R"(, "checkpoint_transcript_start": -3)", R"({"Read":1,"Edit":1,"Grep":2})" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string meta =
      R"({"session_id": "s", "token_usage": {"output_tokens": 1})" + c.start_members + "}";
    CheckpointRepo repo;
    repo.set_checkpoints(
      { { "ab/cdef012345/metadata.json",
          R"({"sessions": [{"metadata": "/ab/cdef012345/0/metadata.json", "transcript": "/ab/cdef012345/0/full.jsonl"}]})" },
        { "ab/cdef012345/0/metadata.json", meta },
        { "ab/cdef012345/0/full.jsonl", transcript },
        // The older layout reads the part the same way when metadata and transcript share a folder.
        { "0c/0ffee12345/0/metadata.json", meta },
        { "0c/0ffee12345/0/full.jsonl", transcript } });
    EXPECT_EQ(breakdown(repo, repo.commit_with_checkpoint("abcdef012345")), c.expected);
    EXPECT_EQ(breakdown(repo, repo.commit_with_checkpoint("0c0ffee12345")), c.expected);
  }
}

TEST(SessionTranscript, EachSessionFromItsOwnStart)
{
  CheckpointRepo repo;
  const Json manifest = { { "sessions",
                            { { { "metadata", "/0/metadata.json" }, { "transcript", "/0/full.jsonl" } },
                              { { "transcript", "/1/full.jsonl" } },
                              { { "metadata", "/2/metadata.json" }, { "transcript", "/2/full.jsonl" } } } } };
  // Session 0 skips one line, session 2 skips two through the deprecated member. The skipped rows
  // are all named Old, so an Old in the result means that a start was lost or applied to the wrong
  // session.
  repo.set_checkpoint_ref(
    "a1b2c3d4e5f6",
    { { "metadata.json", manifest.dump() },
      { "0/metadata.json", R"({"token_usage": {"output_tokens": 1}, "checkpoint_transcript_start": 1})" },
      { "0/full.jsonl", tool_call_line("Old") + "\n" + tool_call_line("New0") },
      // Without readable metadata the whole transcript counts.
      { "1/full.jsonl", tool_call_line("All1") },
      { "2/metadata.json", R"({"transcript_lines_at_start": 2})" },
      { "2/full.jsonl",
        tool_call_line("Old") + "\n" + tool_call_line("Old") + "\n" + tool_call_line("New2") } });
  EXPECT_EQ(breakdown(repo, repo.commit_with_checkpoint("a1b2c3d4e5f6")), R"({"New0":1,"All1":1,"New2":1})");
}
