/*
 * Checks which transcript a session is read from, in which format, and which lines and tool counts
 * come out. The choice is tested on parsed metadata alone: read_session_fields feeds
 * transcript_source, which also takes whether a compact transcript is at hand. Reading is tested
 * on real repositories, where transcripts listed in the manifest come first and the folders 0/ and
 * 1/ are probed only when it lists no sessions. The last test reads a whole commit and compares
 * the summed counts with the reads reported and the findings kept for each session.
 */
#include "agents/entire/assemble/commit_telemetry.hpp"
#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/scan/checkpoint_transcripts.hpp"
#include "support/checkpoint_repo.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using detail::TranscriptFormat;
using zelkor_test::CheckpointRepo;
using zelkor_test::LogCapture;

TEST(TranscriptSource, AgentNamesMatchExactly)
{
  // The agents themselves are covered by a checkpoint each below; here, what is not an agent's
  // name reads as Claude Code.
  using File = detail::TranscriptSource::File;
  const detail::TranscriptSource claude{ .file = File::full, .format = TranscriptFormat::claude };
  // Near misses of a known name: wrong case, a trailing space, an array around the name, no name,
  // and metadata that is not an object. None may throw or be taken for Codex.
  for (const char* metadata :
       { R"({"agent": "codex"})", R"({"agent": "Codex "})", R"({"agent": ["Codex"]})", "{}", "[]" }) {
    SCOPED_TRACE(metadata);
    const auto fields = detail::read_session_fields(Json::parse(metadata));
    EXPECT_EQ(detail::transcript_source(&fields, true), claude);
  }
  // A session without any fields takes the same default.
  EXPECT_EQ(detail::transcript_source(nullptr, true), claude);
}

TEST(ReadTranscriptLines, ManifestSessionsInOrder)
{
  CheckpointRepo repo;
  // The second path names no file and is passed over, and the third lacks the leading slash yet is
  // found like the first.
  const Json root = { { "sessions",
                        { { { "transcript", "/ab/cd/0/full.jsonl" } },
                          { { "transcript", "/ab/cd/missing.jsonl" } },
                          { { "transcript", "ab/cd/1/full.jsonl" } } } } };
  // "a1\r\na2\r\n" gives a1 and a2: the carriage returns go, and the final newline starts no
  // further line. The blank line inside the second file is kept as an empty string, so line
  // positions stay true.
  repo.set_checkpoints({ { "ab/cd/metadata.json", root.dump() },
                         { "ab/cd/0/full.jsonl", "a1\r\na2\r\n" },
                         { "ab/cd/1/full.jsonl", "b1\n\nb2" } });
  LogCapture log;
  const auto lines = EntireAdapter()._read_transcript_lines("abcd", repo.root());
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->to_strings(), (std::vector<std::string>{ "a1", "a2", "b1", "", "b2" }));
  // One missing transcript is no reason to warn while others could be read.
  EXPECT_EQ(log.text(), "");
}

TEST(ReadTranscriptLines, NoneOfTheListedReadable)
{
  CheckpointRepo repo;
  // The fourth session names no transcript, which is why the warning counts 3 and not 4.
  const Json root = { { "sessions",
                        { { { "transcript", "/ab/cd/s0.jsonl" } },
                          { { "transcript", "/ab/cd/s1.jsonl" } },
                          { { "transcript", "/ab/cd/s2.jsonl" } },
                          { { "metadata", "/ab/cd/3/metadata.json" } } } } };
  // The legacy files exist but must not be read in the manifest branch.
  repo.set_checkpoints({ { "ab/cd/metadata.json", root.dump() },
                         { "ab/cd/0/full.jsonl", "legacy 0" },
                         { "ab/cd/1/full.jsonl", "legacy 1" } });
  LogCapture log;
  EXPECT_FALSE(EntireAdapter()._read_transcript_lines("abcd", repo.root()));
  EXPECT_EQ(
    log.lines(),
    (std::vector<std::string>{
      "warning: Entire manifest listed 3 transcript(s) but none were readable for checkpoint abcd" }));
}

TEST(ReadTranscriptLines, ManifestWithoutTranscriptPaths)
{
  CheckpointRepo repo;
  // No entry gives a usable path: the first has no transcript, the second climbs out of the tree
  // and the third names no file. The list is still not empty, so 0/full.jsonl must stay unread.
  repo.set_checkpoints({ { "ab/cd/metadata.json",
                           R"({"sessions":[{"metadata":"/m"},{"transcript":"/../x"},{"transcript":"/"}]})" },
                         { "ab/cd/0/full.jsonl", "legacy" } });
  LogCapture log;
  EXPECT_FALSE(EntireAdapter()._read_transcript_lines("abcd", repo.root()));
  // With no usable path listed there is nothing that failed to be read, so unlike the test above
  // no warning is due.
  EXPECT_EQ(log.text(), "");
}

TEST(ReadTranscriptLines, LegacyProbe)
{
  struct Case
  {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<std::vector<std::string>> expected;
  };
  // The probe takes the first file that exists, not the first with content: an empty 0/full.jsonl
  // reads as one empty line and 1/ is not tried. That differs from nullopt, which means that
  // neither file was there.
  const std::vector<Case> cases = {
    { "empty sessions use 0/",
      { { "ab/cd/metadata.json", R"({"sessions":[]})" },
        { "ab/cd/0/full.jsonl", "zero" },
        { "ab/cd/1/full.jsonl", "one" } },
      std::vector<std::string>{ "zero" } },
    { "no manifest, only 1/", { { "ab/cd/1/full.jsonl", "one\n" } }, std::vector<std::string>{ "one" } },
    { "manifest not an object",
      { { "ab/cd/metadata.json", "[]" }, { "ab/cd/1/full.jsonl", "one" } },
      std::vector<std::string>{ "one" } },
    { "an empty 0/ ends the probe",
      { { "ab/cd/0/full.jsonl", "" }, { "ab/cd/1/full.jsonl", "one" } },
      std::vector<std::string>{ "" } },
    { "nothing", { { "ab/cd/other", "x" } }, std::nullopt },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckpointRepo repo;
    repo.set_checkpoints(c.files);
    const auto lines = EntireAdapter()._read_transcript_lines("abcd", repo.root());
    if (c.expected) {
      // Must stop the test here, as the next line dereferences the result.
      ASSERT_TRUE(lines);
      EXPECT_EQ(lines->to_strings(), *c.expected);
    } else {
      EXPECT_FALSE(lines);
    }
  }
}

TEST(TranscriptSource, EachAgentsFileAndFormat)
{
  using File = detail::TranscriptSource::File;
  struct Case
  {
    const char* agent;
    detail::TranscriptSource with_compact;
    detail::TranscriptSource without_compact;
  };
  const detail::TranscriptSource claude{ File::full, TranscriptFormat::claude };
  const detail::TranscriptSource compact{ File::compact, TranscriptFormat::compact };
  const detail::TranscriptSource none{ File::none, TranscriptFormat::claude };
  // Three groups: Claude Code, Droid and unknown names read the full file even beside a compact
  // one; Codex and Pi prefer the compact one but have a format for their full file; the other four
  // have nothing to read without it.
  const Case cases[] = {
    { "Claude Code", claude, claude },
    { "Factory AI Droid", claude, claude },
    { "Codex", compact, { File::full, TranscriptFormat::codex } },
    { "Pi", compact, { File::full, TranscriptFormat::pi } },
    { "Copilot CLI", compact, none },
    { "Cursor", compact, none },
    { "Gemini CLI", compact, none },
    { "OpenCode", compact, none },
    { "Some New Agent", claude, claude },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    const auto fields = detail::read_session_fields(Json{ { "agent", c.agent } });
    EXPECT_EQ(detail::transcript_source(&fields, true), c.with_compact);
    EXPECT_EQ(detail::transcript_source(&fields, false), c.without_compact);
  }
}

// Sessions that name one transcript from the same line share one read and count once each;
// from another line, or a file that cannot be read, they are read apart.
TEST(ScanTranscripts, SessionsSharingATranscript)
{
  // The start is pasted in without quotes, so it has to be the text of a number.
  const auto session = [](const std::string& id, const std::string& start) {
    return R"({"session_id": ")" + id + R"(", "agent": "Claude Code", "checkpoint_transcript_start": )" +
           start + R"(, "token_usage": {"output_tokens": 1}})";
  };
  const std::string manifest = R"({"sessions": [
      {"metadata": "/0/metadata.json", "transcript": "/shared.jsonl"},
      {"metadata": "/1/metadata.json", "transcript": "/shared.jsonl"},
      {"metadata": "/2/metadata.json", "transcript": "/shared.jsonl"},
      {"metadata": "/3/metadata.json", "transcript": "/missing.jsonl"}]})";
  CheckpointRepo repo;
  // The shared file has two lines, Read and Edit. s0 and s1 start at 0 and count both, s2 starts
  // at 1 and counts Edit alone, and s3 adds nothing: Read 1+1 = 2, Edit 1+1+1 = 3.
  repo.set_checkpoint_ref(
    "a1b2c3d4e5f6",
    { { "metadata.json", manifest },
      { "0/metadata.json", session("s0", "0") },
      { "1/metadata.json", session("s1", "0") },
      { "2/metadata.json", session("s2", "1") },
      { "3/metadata.json", session("s3", "0") },
      { "shared.jsonl", zelkor_test::tool_line("Read") + "\n" + zelkor_test::tool_line("Edit") } });
  const std::string commit = repo.commit_with_checkpoint("a1b2c3d4e5f6");

  // The same results are expected one read at a time and with up to four in parallel. Report,
  // context and findings are new in each round, so the counts don't add up across rounds.
  for (const std::size_t parallel : { std::size_t{ 1 }, std::size_t{ 4 } }) {
    SCOPED_TRACE(parallel);
    ReadReport report;
    report.list_reads = true;
    detail::ReadContext context(repo.root(), &report, { .parallel_reads = parallel });
    detail::SessionFindings sessions;
    const auto record = detail::read_commit_telemetry(context, commit, &sessions);
    ASSERT_TRUE(record);
    // Compared as text, so the order of the tools is checked along with their counts.
    EXPECT_EQ(record->tool_breakdown.dump(), R"({"Read":2,"Edit":3})");
    const auto reads_of = [&](const std::string& file) {
      return std::count_if(report.reads.begin(), report.reads.end(), [&](const std::string& line) {
        return line.find(file) != std::string::npos;
      });
    };
    // Three sessions need two reads, one for each start line.
    EXPECT_EQ(reads_of("shared.jsonl"), 2);
    EXPECT_EQ(reads_of("missing.jsonl"), 1);
    // s3 has no entry, because its transcript could not be read.
    ASSERT_EQ(sessions.size(), 3u);
    // The key is the checkpoint id with the session's place in the manifest, counted from 0; at()
    // throws for a place without findings.
    const auto found = [&](std::size_t place) { return sessions.at({ "a1b2c3d4e5f6", place }); };
    EXPECT_EQ(found(0), found(1));
    EXPECT_NE(found(0), found(2));
    EXPECT_EQ(found(2)->breakdown.entries(),
              (std::vector<std::pair<std::string, std::int64_t>>{ { "Edit", 1 } }));
  }
}
