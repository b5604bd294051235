/*
 * Checks the way from a commit to its checkpoint ids at three levels: text scanning and id shapes,
 * the parsing of what git prints, and lookups in a real temporary repository. A single trailer
 * value is taken as written, while with none or several the message is scanned for well-formed
 * ids, and the raw values remain the fallback. Several ids come out in order of first appearance,
 * without repeats.
 */
#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/find/checkpoint_ids.hpp"
#include "support/checkpoint_repo.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using zelkor_test::CheckpointRepo;

TEST(CheckpointIds, CheckpointIdFromTrailer)
{
  const std::string ulid = "01KVBJCWYA4YW6J5M9GP655HZN";
  struct Case
  {
    const char* name;
    std::string message;
    std::optional<std::string> id;
  };
  // Several ids are joined with a newline. The squash row names the hex id twice and the ULID
  // once, and yields each once in first-seen order. Neither aa11 nor bb22 has the form of an id,
  // so the scan finds nothing and the raw values are joined instead.
  const std::vector<Case> cases = {
    { "no trailer", "no trailer here", std::nullopt },
    { "empty value", "work\n\nEntire-Checkpoint: \n", std::nullopt },
    { "one trailer", "work\n\nEntire-Checkpoint: a1b2c3d4e5f6\n", "a1b2c3d4e5f6" },
    { "git's single value keeps its meaning", "work\n\nEntire-Checkpoint: abcd\n", "abcd" },
    { "several values, none an id",
      "work\n\nEntire-Checkpoint: aa11\nEntire-Checkpoint: bb22\n",
      "aa11\nbb22" },
    { "under the subject", "Fix it\nEntire-Checkpoint: a1b2c3d4e5f6\n\nMore words.\n", "a1b2c3d4e5f6" },
    { "squash body",
      "Squash (#12)\n\n* one\n\nEntire-Checkpoint: a1b2c3d4e5f6\n\n* two\n\nEntire-Checkpoint: " + ulid +
        "\n\n* three\nEntire-Checkpoint: a1b2c3d4e5f6\n",
      "a1b2c3d4e5f6\n" + ulid },
    { "several trailers in the last block",
      "Squash\n\nEntire-Checkpoint: " + ulid + "\nEntire-Checkpoint: 0123456789ab\n",
      ulid + "\n0123456789ab" },
  };
  CheckpointRepo repo;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntireAdapter()._get_checkpoint_id(repo.commit(c.message), repo.root()), c.id);
  }
  // All rows commit to one repository, so HEAD is the last row's commit; a row added at the end
  // changes the value expected here.
  EXPECT_EQ(EntireAdapter()._get_checkpoint_id("HEAD", repo.root()), ulid + "\n0123456789ab");
  EXPECT_FALSE(EntireAdapter()._get_checkpoint_id("no-such-commit", repo.root()));
}

// The scan is case-sensitive, refuses a key that follows directly on a letter, allows no space or
// a line break after the colon, and refuses an id that runs on into another letter or digit. The
// 26 digits must come out as one ULID, not as a hex id cut from their first 12.
TEST(CheckpointIds, ScanCheckpointIds)
{
  const std::string ulid = "01KVBJCWYA4YW6J5M9GP655HZN";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
    { "Entire-Checkpoint: a1b2c3d4e5f6", { "a1b2c3d4e5f6" } },
    { "Entire-Checkpoint:a1b2c3d4e5f6\tmore", { "a1b2c3d4e5f6" } },
    { "Entire-Checkpoint:\n  " + ulid + "\n", { ulid } },
    { "xEntire-Checkpoint: a1b2c3d4e5f6.", {} },
    { "Entire-Checkpoint: a1b2c3d4e5f6a", {} },
    { "Entire-Checkpoint: A1B2C3D4E5F6", {} },
    { "Entire-Checkpoint: a1b2c3d4e5f", {} },
    { "Entire-Checkpoint: " + ulid + "Z", {} },
    { "Entire-Checkpoint: 81KVBJCWYA4YW6J5M9GP655HZN", {} },
    { "Entire-Checkpoint: 01KVBJCWYA4YW6J5M9GP655HZI", {} },
    { "Entire-Checkpoint: 01234567890123456789012345", { "01234567890123456789012345" } },
    { "entire-checkpoint: a1b2c3d4e5f6", {} },
    { "Entire-Checkpoint: 0123456789ab x Entire-Checkpoint: a1b2c3d4e5f6 Entire-Checkpoint: 0123456789ab",
      { "0123456789ab", "a1b2c3d4e5f6" } },
  };
  for (const auto& [message, ids] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(detail::scan_checkpoint_ids(message), ids);
  }
}

TEST(CheckpointIds, CommitThatLooksLikeAnOptionStaysARevision)
{
  CheckpointRepo repo;
  repo.commit_with_checkpoint("a1b2");
  const auto written = repo.root() / "written.txt";
  // A git log that took this as an option would fall back to HEAD and create the file; the commit
  // made above gives HEAD a value that would then come back.
  EXPECT_FALSE(EntireAdapter()._get_checkpoint_id("--output=" + written.string(), repo.root()));
  EXPECT_FALSE(std::filesystem::exists(written));
}

// What git prints for a commit, trailer values then a NUL then the message, to the ids.
TEST(CheckpointIds, NamedFromGitsOutput)
{
  const std::string ulid = zelkor_test::k_ulid;
  struct Case
  {
    const char* name;
    std::string output;
    std::vector<std::string> ids;
  };
  // Embedded NULs need an explicit length, since a string built from a plain literal stops at the
  // first one. With several values and no id in the message, the result is one element holding the
  // values joined by newlines, not one element per value.
  const std::vector<Case> cases = {
    { "one value, kept as written", std::string(" not-an-id \n\0body", 18), { "not-an-id" } },
    { "one value, line ends of any kind", std::string("a1b2c3d4e5f6\r\n\0body", 20), { "a1b2c3d4e5f6" } },
    { "several values: the message's ids",
      "a\nb\n" + std::string(1, '\0') + "Entire-Checkpoint: " + ulid +
        "\r\nEntire-Checkpoint: a1b2c3d4e5f6\r\n",
      { ulid, "a1b2c3d4e5f6" } },
    { "several values, no id in the message", "a\r\nb" + std::string(1, '\0') + "body", { "a\nb" } },
    { "no trailer: ids under the subject",
      std::string(1, '\0') + "Fix\nEntire-Checkpoint: a1b2c3d4e5f6\n\nmore\n",
      { "a1b2c3d4e5f6" } },
    { "bytes that are no UTF-8 around an id",
      std::string(1, '\0') + "\xff\xfe Entire-Checkpoint: a1b2c3d4e5f6 \xc3",
      { "a1b2c3d4e5f6" } },
    { "nothing", std::string(1, '\0') + "plain message", {} },
    { "no NUL at all", "a\nb", { "a\nb" } },
    { "empty", "", {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::named_checkpoint_ids(c.output), c.ids);
  }
}

TEST(CheckpointIds, IdForms)
{
  const std::pair<const char*, bool> hex[] = {
    { "a1b2c3d4e5f6", true }, { "000000000000", true },   { "A1B2C3D4E5F6", false },
    { "a1b2c3d4e5f", false }, { "a1b2c3d4e5f6a", false }, { "g1b2c3d4e5f6", false },
  };
  for (const auto& [id, valid] : hex) {
    SCOPED_TRACE(id);
    EXPECT_EQ(detail::is_hex_checkpoint_id(id), valid);
  }
  // A ULID packs 128 bits into 26 characters of 5 bits, 130 in all, so the first character carries
  // only 3 bits and cannot exceed 7. The alphabet leaves out I, L, O and U.
  const std::pair<const char*, bool> ulids[] = {
    { "01KVBJCWYA4YW6J5M9GP655HZN", true },  { "7ZZZZZZZZZZZZZZZZZZZZZZZZZ", true },
    { "81KVBJCWYA4YW6J5M9GP655HZN", false }, { "01kvbjcwya4yw6j5m9gp655hzn", false },
    { "01KVBJCWYA4YW6J5M9GP655HZU", false }, { "01KVBJCWYA4YW6J5M9GP655HZ", false },
  };
  for (const auto& [id, valid] : ulids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(detail::is_ulid_checkpoint_id(id), valid);
  }
}

// Whether git printed the commit tells "no trailer" from "no such commit".
TEST(CheckpointIds, CommitFoundOnlyWhereGitPrintedIt)
{
  CheckpointRepo repo;
  const std::string plain = repo.commit("plain");
  const std::string named = repo.commit_with_checkpoint("a1b2c3d4e5f6");
  struct Case
  {
    std::string commit;
    bool found;
    std::vector<std::string> ids;
  };
  // Forty zeros have the form of an object name but name no object, and -n must be looked up as a
  // revision, not obeyed as an option. HEAD is the commit made last, so named has to be created
  // after plain.
  const std::vector<Case> cases = {
    { plain, true, {} },
    { named, true, { "a1b2c3d4e5f6" } },
    { "HEAD", true, { "a1b2c3d4e5f6" } },
    { std::string(40, '0'), false, {} },
    { "-n", false, {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commit);
    detail::ReadContext context(repo.root());
    const auto read = detail::read_commit_checkpoints(context, c.commit);
    EXPECT_EQ(read.commit_found, c.found);
    EXPECT_EQ(read.ids, c.ids);
  }
  const zelkor_test::TempDir empty;
  detail::ReadContext elsewhere(empty.path());
  EXPECT_FALSE(detail::read_commit_checkpoints(elsewhere, "HEAD").commit_found);
}
