#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/scan/checkpoint_transcripts.hpp"
#include "support/checkpoint_repo.hpp"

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
  for (const char* metadata :
       { R"({"agent": "codex"})", R"({"agent": "Codex "})", R"({"agent": ["Codex"]})", "{}", "[]" }) {
    SCOPED_TRACE(metadata);
    const Json meta = Json::parse(metadata);
    EXPECT_EQ(detail::transcript_source(&meta, true), claude);
  }
  EXPECT_EQ(detail::transcript_source(nullptr, true), claude);
}

TEST(ReadTranscriptLines, ManifestSessionsInOrder)
{
  CheckpointRepo repo;
  const Json root = { { "sessions",
                        { { { "transcript", "/ab/cd/0/full.jsonl" } },
                          { { "transcript", "/ab/cd/missing.jsonl" } },
                          { { "transcript", "ab/cd/1/full.jsonl" } } } } };
  repo.set_checkpoints({ { "ab/cd/metadata.json", root.dump() },
                         { "ab/cd/0/full.jsonl", "a1\r\na2\r\n" },
                         { "ab/cd/1/full.jsonl", "b1\n\nb2" } });
  LogCapture log;
  const auto lines = EntireAdapter()._read_transcript_lines("abcd", repo.root());
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->to_strings(), (std::vector<std::string>{ "a1", "a2", "b1", "", "b2" }));
  EXPECT_EQ(log.text(), "");
}

TEST(ReadTranscriptLines, NoneOfTheListedReadable)
{
  CheckpointRepo repo;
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
  repo.set_checkpoints({ { "ab/cd/metadata.json",
                           R"({"sessions":[{"metadata":"/m"},{"transcript":"/../x"},{"transcript":"/"}]})" },
                         { "ab/cd/0/full.jsonl", "legacy" } });
  LogCapture log;
  EXPECT_FALSE(EntireAdapter()._read_transcript_lines("abcd", repo.root()));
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
      ASSERT_TRUE(lines);
      EXPECT_EQ(lines->to_strings(), *c.expected);
    } else {
      EXPECT_FALSE(lines);
    }
  }
}
