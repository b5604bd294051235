// The telemetry of a revision range: each record exactly what the commit alone reads, through a
// bounded number of gits, and the same records when the batch git cannot serve.

#include "agents/entire/assemble/own_share.hpp"
#include "agents/entire/assemble/range_telemetry.hpp"
#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/read/session_transcript.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/fake_git.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using agents::base::to_json;
using zelkor_test::CheckpointRepo;
using zelkor_test::FakeGit;
using zelkor_test::k_ulid;
using zelkor_test::TempDir;
using zelkor_test::tool_line;
using Cause = RangeReport::Cause;

namespace {

std::string session_metadata(const std::string& model, int output_tokens, const std::string& more = "")
{
  return R"({"agent": "Claude Code", "model": ")" + model + R"(", "token_usage": {"output_tokens": )" +
         std::to_string(output_tokens) + "}" + (more.empty() ? "" : ", " + more) + "}";
}

// A root manifest listing one session each of `sessions` (metadata path, transcript path).
std::string manifest(const std::vector<std::pair<std::string, std::string>>& sessions)
{
  std::string entries;
  for (const auto& [metadata, transcript] : sessions) {
    entries += (entries.empty() ? "" : ", ") + std::string(R"({"metadata": ")") + metadata +
               R"(", "transcript": ")" + transcript + R"("})";
  }
  return R"({"cli_version": "0.9.0", "sessions": [)" + entries + "]}";
}

// A commit naming a checkpoint under its own ref, with one session and one tool call.
std::string commit_one_checkpoint(CheckpointRepo& repo)
{
  repo.set_checkpoint_ref("a1b2c3d4e5f6",
                          { { "metadata.json", manifest({ { "/0/metadata.json", "/0/full.jsonl" } }) },
                            { "0/metadata.json", session_metadata("m", 1) },
                            { "0/full.jsonl", tool_line("Read") } });
  return repo.commit_with_checkpoint("a1b2c3d4e5f6");
}

constexpr const char* k_remote = "aa0000000001";
constexpr const char* k_branch = "bb0000000002";
constexpr const char* k_bad_json = "cc0000000003";
constexpr const char* k_folder = "dd0000000004";
constexpr const char* k_chunked = "ee0000000005";
constexpr const char* k_gone = "ff0000000006";
constexpr const char* k_spaced = "0a0000000007";
constexpr const char* k_under = "0b0000000008";
constexpr const char* k_missing = "999999999999";

// A clone whose history mixes every way a commit names a checkpoint and every place one lives:
// on origin's branch only, on the local branch (both layouts), under its own ref, with several
// sessions, a chunked transcript, a transcript path with a blank, named under the subject, a
// squash naming three (one gone), one gone, unreadable metadata and a metadata "file" that is a
// folder of 8,000 entries (an answer the batch must skip whole). Plain commits between them.
struct History
{
  CheckpointRepo origin;
  std::unique_ptr<CheckpointRepo> clone;
  std::map<std::string, std::string> hash;                     // label -> commit
  std::map<std::string, std::vector<std::string>> checkpoints; // label -> ids read
  std::map<std::string, std::optional<std::string>> alone;     // label -> commit's own record
  std::vector<std::string> labels;                             // oldest first

  // `type_mismatch`: with the commit whose metadata is a folder, which the batch cannot answer
  // and leaves to a git of its own. `extra`: that many more checkpointed commits on top.
  explicit History(bool type_mismatch = true, int extra = 0)
  {
    add("root", origin.commit("Initial"));
    origin.set_checkpoints({ { "aa/0000000001/0/metadata.json", session_metadata("m-remote", 1) },
                             { "aa/0000000001/0/full.jsonl", tool_line("Remote") } });
    add("remote", origin.commit_with_checkpoint(k_remote), { k_remote });
    clone = std::make_unique<CheckpointRepo>(origin.root());
    CheckpointRepo& repo = *clone;

    zelkor_test::TreeFiles branch = {
      { "bb/0000000002/metadata.json",
        manifest({ { "/bb/0000000002/0/metadata.json", "/bb/0000000002/0/full.jsonl" } }) },
      { "bb/0000000002/0/metadata.json", session_metadata("m-branch", 2) },
      { "bb/0000000002/0/full.jsonl", tool_line("Branch") + "\n" + tool_line("Branch") },
      { "cc/0000000003/metadata.json", "{not json" },
      { "cc/0000000003/0/metadata.json", "[also not" },
    };
    if (type_mismatch) {
      for (int i = 0; i < 8000; ++i) {
        branch["dd/0000000004/metadata.json/entry-" + std::to_string(100000 + i)] = "x";
      }
    }
    repo.set_checkpoints(branch);
    add("branch", repo.commit_with_checkpoint(k_branch), { k_branch });
    add("plain", repo.commit("Plain work"));
    if (type_mismatch) {
      add("folder", repo.commit_with_checkpoint(k_folder));
    }

    add(
      "sessions",
      repo.commit_with_sessions(
        k_ulid,
        { { session_metadata("m-claude", 4, R"("checkpoint_transcript_start": 1)"),
            tool_line("Early") + "\n" + tool_line("Write") + "\n" + tool_line("Write") },
          { R"({"agent": "Codex", "model": "m-codex", "token_usage": {"output_tokens": 6}})",
            "not read",
            R"({"v":1,"type":"assistant","content":[{"type":"tool_use","name":"apply_patch","input":{}}]})" },
          { session_metadata("m-empty", 1), "" } }),
      { k_ulid });

    // The first chunk long enough that its folder is listed for more.
    const std::string filler = R"({"type":"progress","data":")" + std::string(1000, 'p') + "\"}\n";
    std::string first;
    while (first.size() < detail::CHUNK_PROBE_BYTES) {
      first += filler;
    }
    first += tool_line("ChunkHead");
    repo.set_checkpoint_ref(
      k_chunked,
      { { "metadata.json", manifest({ { "/0/metadata.json", "/0/full.jsonl" } }) },
        { "0/metadata.json", session_metadata("m-chunked", 5) },
        { "0/full.jsonl", first },
        { "0/full.jsonl.001", tool_line("ChunkTail") + "\n" + tool_line("ChunkTail") } });
    add("chunked", repo.commit_with_checkpoint(k_chunked), { k_chunked });
    add("missing", repo.commit_with_checkpoint(k_missing));
    add("squash",
        repo.commit(std::string("Squash (#3)\n\n* a\nEntire-Checkpoint: ") + k_gone +
                    "\n\n* b\nEntire-Checkpoint: " + k_branch + "\n\n* c\nEntire-Checkpoint: " + k_ulid +
                    "\n"),
        { k_branch, k_ulid });
    add("bad-json", repo.commit_with_checkpoint(k_bad_json));
    repo.set_checkpoint_ref(k_spaced,
                            { { "metadata.json", manifest({ { "/0/metadata.json", "/0/full log.jsonl" } }) },
                              { "0/metadata.json", session_metadata("m-spaced", 7) },
                              { "0/full log.jsonl", tool_line("Spaced") } });
    add("spaced",
        repo.commit(std::string("\xc3\x9c"
                                "n\xc3\xaf"
                                "code work\n\nEntire-Checkpoint: ") +
                    k_spaced + "\n"),
        { k_spaced });
    repo.set_checkpoint_ref(k_under,
                            { { "metadata.json", manifest({ { "/0/metadata.json", "/0/full.jsonl" } }) },
                              { "0/metadata.json", session_metadata("m-under", 8) },
                              { "0/full.jsonl", tool_line("Under") } });
    add("under-subject",
        repo.commit(std::string("Work\nEntire-Checkpoint: ") + k_under + "\n\nMore words.\n"),
        { k_under });
    for (int i = 0; i < extra; ++i) {
      const std::string id = "1e" + std::to_string(1000000000 + i);
      if (i % 2 == 0) {
        repo.set_checkpoint_ref(id,
                                { { "metadata.json", manifest({ { "/0/metadata.json", "/0/full.jsonl" } }) },
                                  { "0/metadata.json", session_metadata("m-extra", i + 1) },
                                  { "0/full.jsonl", tool_line("Extra" + std::to_string(i)) } });
        add("extra-" + std::to_string(i), repo.commit_with_checkpoint(id), { id });
      } else {
        add("extra-" + std::to_string(i), repo.commit_with_checkpoint(k_branch), { k_branch });
      }
    }
  }

  const std::filesystem::path& root() const { return clone->root(); }

  // Every commit's own record, read one commit at a time in `dir`.
  void read_alone(const std::filesystem::path& dir)
  {
    for (const auto& label : labels) {
      const auto t = EntireAdapter().get_telemetry_for_commit(hash.at(label), dir);
      alone[label] = t ? std::optional<std::string>(to_json(*t).dump()) : std::nullopt;
    }
  }

  std::string subject(const std::string& label) const
  {
    const std::string out = clone->run({ "log", "-1", "--format=%s", hash.at(label) });
    return out.substr(0, out.find('\n'));
  }

  // The labels of `git rev-list RANGE`, newest first.
  std::vector<std::string> listed(const std::string& range) const
  {
    std::map<std::string, std::string> by_hash;
    for (const auto& [label, commit] : hash) {
      by_hash[commit] = label;
    }
    std::istringstream out(clone->run({ "rev-list", range }));
    std::vector<std::string> found;
    for (std::string line; std::getline(out, line);) {
      found.push_back(by_hash.at(line));
    }
    return found;
  }

private:
  void add(const std::string& label, const std::string& commit, std::vector<std::string> ids = {})
  {
    labels.push_back(label);
    hash[label] = commit;
    if (!ids.empty()) {
      checkpoints[label] = std::move(ids);
    }
  }
};

// What one read of a range handed over.
struct RangeRead
{
  RangeReport report;
  std::vector<CommitTelemetry> records;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
};

RangeRead read_range(const std::string& range, const std::filesystem::path& dir)
{
  RangeRead read;
  read.report = EntireAdapter().get_telemetry_for_range(
    range,
    dir,
    [&](CommitTelemetry&& record) { read.records.push_back(std::move(record)); },
    [&](std::size_t done, std::size_t total) { read.progress.emplace_back(done, total); });
  return read;
}

// The records of `range` are exactly the commits' own, newest first, with their subjects and
// the checkpoints they were read from.
void expect_own_records(const History& history, const std::string& range, const RangeRead& read)
{
  std::vector<std::string> expected;
  for (const auto& label : history.listed(range)) {
    if (history.alone.at(label)) {
      expected.push_back(label);
    }
  }
  ASSERT_EQ(read.records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& label = expected[i];
    SCOPED_TRACE(label);
    const CommitTelemetry& record = read.records[i];
    EXPECT_EQ(record.commit, history.hash.at(label));
    EXPECT_EQ(record.subject, history.subject(label));
    EXPECT_EQ(record.checkpoints, history.checkpoints.at(label));
    EXPECT_EQ(to_json(record.telemetry).dump(), *history.alone.at(label));
  }
}

} // namespace

TEST(RangeTelemetry, EachRecordIsTheCommitsOwn)
{
  History history;
  history.read_alone(history.root());
  // The fixture reads as meant: these commits have telemetry, every other does not.
  std::vector<std::string> with_record;
  for (const auto& label : history.labels) {
    if (history.alone.at(label)) {
      with_record.push_back(label);
    }
  }
  ASSERT_EQ(with_record,
            (std::vector<std::string>{
              "remote", "branch", "sessions", "chunked", "squash", "spaced", "under-subject" }));
  // Both chunks, this commit's part of the first session and the compact transcript of the
  // second, and the file whose name has a blank.
  EXPECT_NE(history.alone.at("chunked")->find(R"("tool_breakdown":{"ChunkHead":1,"ChunkTail":2})"),
            std::string::npos);
  EXPECT_NE(history.alone.at("sessions")->find(R"("tool_breakdown":{"Write":2,"apply_patch":1})"),
            std::string::npos);
  EXPECT_NE(history.alone.at("spaced")->find(R"("tool_breakdown":{"Spaced":1})"), std::string::npos);

  const auto& h = history.hash;
  struct Case
  {
    std::string range;
    std::size_t commits;
    std::size_t checkpointed;
  };
  const std::vector<Case> cases = {
    { "HEAD", 12, 10 },
    { h.at("plain") + ".." + h.at("squash"), 5, 5 },
    { "origin/main..HEAD", 10, 9 },
    { h.at("spaced") + "^!", 1, 1 },
    { h.at("missing") + "^!", 1, 1 },
    { h.at("remote"), 2, 1 },
    { "HEAD..HEAD", 0, 0 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const RangeRead read = read_range(c.range, history.root());
    EXPECT_EQ(read.report.cause, Cause::read);
    EXPECT_EQ(read.report.commits, c.commits);
    EXPECT_EQ(read.report.checkpointed, c.checkpointed);
    expect_own_records(history, c.range, read);
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    for (std::size_t i = 1; i <= c.checkpointed; ++i) {
      progress.emplace_back(i, c.checkpointed);
    }
    EXPECT_EQ(read.progress, progress);
  }
}

// From a subfolder of the work tree, every path is still read from the top of the tree.
TEST(RangeTelemetry, FromASubfolder)
{
  History history(/*type_mismatch=*/false);
  const auto sub = history.root() / "sub";
  std::filesystem::create_directory(sub);
  history.read_alone(sub);
  const RangeRead read = read_range("HEAD", sub);
  EXPECT_EQ(read.report.cause, Cause::read);
  EXPECT_EQ(read.records.size(), 7u);
  expect_own_records(history, "HEAD", read);
}

// Every git the range starts, for a range of over 30 checkpointed commits: the range's `git log`,
// the tip's history for the own shares and their batch, one batch per reader, however many
// commits, files, listings and places there are, and a git of its own only for the one "file"
// the batch cannot give (a folder, met by the own shares and by its reader), after which the
// batch answers on.
TEST(RangeTelemetry, GitStartedAFixedNumberOfTimes)
{
  History history(/*type_mismatch=*/true, /*extra=*/22);
  const FakeGit logging(R"(printf '%s\n' "$*" >> "$DIR/calls"
exec "$REAL" "$@")");
  const RangeRead read = read_range("HEAD", history.root());
  EXPECT_EQ(read.report.cause, Cause::read);
  EXPECT_EQ(read.report.checkpointed, 32u);
  EXPECT_EQ(read.records.size(), 29u);
  std::istringstream calls(zelkor_test::read_text(logging.dir() / "calls"));
  std::vector<std::string> gits;
  for (std::string line; std::getline(calls, line);) {
    gits.push_back(line);
  }
  // The own shares read the checkpoints through the range's batch and readers of their own, as
  // many as the range's readers, which wait for them, and theirs together.
  const std::size_t own_readers = detail::OWN_SHARE_READERS + detail::RANGE_READERS - 1;
  ASSERT_EQ(gits.size(), 5 + detail::RANGE_READERS + own_readers) << ::testing::PrintToString(gits);
  EXPECT_TRUE(gits[0].starts_with("log ")) << gits[0];
  EXPECT_TRUE(gits[0].ends_with(" --end-of-options HEAD")) << gits[0];
  // The history's log runs beside the readers' batches, so its place varies.
  EXPECT_EQ(
    std::count_if(gits.begin(), gits.end(), [](const std::string& git) { return git.starts_with("log "); }),
    2);
  EXPECT_EQ(std::count_if(gits.begin(),
                          gits.end(),
                          [](const std::string& git) { return git.ends_with("cat-file --batch-command"); }),
            static_cast<std::ptrdiff_t>(1 + detail::RANGE_READERS + own_readers));
  EXPECT_EQ(
    std::count_if(gits.begin(),
                  gits.end(),
                  [](const std::string& git) { return git.ends_with(":dd/0000000004/metadata.json"); }),
    2);
}

// A batch git that cannot serve (too old to know the command, answering garbage, or ending
// part way through the range): every file is then read by a git of its own, with the same
// records.
TEST(RangeTelemetry, SameRecordsWithoutAWorkingBatch)
{
  History history;
  history.read_alone(history.root());
  struct Case
  {
    const char* name;
    const char* batch;
  };
  const Case cases[] = {
    { "exits at once", R"(echo "error: unknown option \`batch-command'" >&2; exit 129)" },
    { "answers garbage", R"(while IFS= read -r line; do echo "garbage"; done)" },
    { "ends after a few answers",
      R"(n=0; while [ $n -lt 10 ] && IFS= read -r line; do
         printf '%s\n' "$line"; n=$((n + 1)); done | "$REAL" "$@")" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeGit fake(std::string("case \"$*\" in\n  *--batch-command*) ") + c.batch +
                       " ;;\n  *) exec \"$REAL\" \"$@\" ;;\nesac");
    const RangeRead read = read_range("HEAD", history.root());
    EXPECT_EQ(read.report.cause, Cause::read);
    EXPECT_EQ(read.report.checkpointed, 10u);
    expect_own_records(history, "HEAD", read);
  }
}

// A range git cannot list, or cannot list here: its cause, and nothing handed over. A range that
// looks like an option is a revision, never an option.
TEST(RangeTelemetry, RangesThatCannotBeRead)
{
  CheckpointRepo repo;
  commit_one_checkpoint(repo);
  TempDir scratch;
  const auto written = scratch.path() / "written";
  const auto not_repo = scratch.path() / "plain";
  std::filesystem::create_directory(not_repo);
  // No repository above the plain folder either, wherever the temporary folders are.
  const zelkor_test::ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", scratch.path().string());
  TempDir no_git;
  struct Case
  {
    std::string range;
    std::filesystem::path dir;
    std::optional<std::string> path; // PATH, when it changes
    Cause cause;
  };
  const std::vector<Case> cases = {
    { "nope..HEAD", repo.root(), std::nullopt, Cause::unknown_revision },
    { "--output=" + written.string(), repo.root(), std::nullopt, Cause::unknown_revision },
    { "--all", repo.root(), std::nullopt, Cause::unknown_revision },
    { "", repo.root(), std::nullopt, Cause::unknown_revision },
    { std::string("HEAD\0--all", 10), repo.root(), std::nullopt, Cause::unknown_revision },
    { "HEAD", not_repo, std::nullopt, Cause::not_a_repository },
    { "HEAD", scratch.path() / "gone", std::nullopt, Cause::not_a_repository },
    { "HEAD", repo.root(), no_git.path().string(), Cause::git_missing },
  };
  // The range reads at all here.
  ASSERT_EQ(read_range("HEAD", repo.root()).records.size(), 1u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range + " in " + c.dir.string());
    std::optional<zelkor_test::ScopedEnv> path;
    if (c.path) {
      path.emplace("PATH", *c.path);
    }
    const RangeRead read = read_range(c.range, c.dir);
    EXPECT_EQ(read.report.cause, c.cause);
    EXPECT_EQ(read.report.commits, 0u);
    EXPECT_EQ(read.report.checkpointed, 0u);
    EXPECT_TRUE(read.records.empty());
    EXPECT_TRUE(read.progress.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(written));
}

// With log.showSignature set, git prints each signed commit's verification ahead of it: the
// range still names every commit by its hash alone, as the commit's own read does.
TEST(RangeTelemetry, SignedCommitsWithShowSignature)
{
  CheckpointRepo repo;
  const std::string parent = commit_one_checkpoint(repo);
  // A commit signed as git writes one (its signature need not verify: git reports either way).
  const std::string object = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nparent " + parent +
                             "\nauthor Dev <dev@example.com> 1765000000 +0000\n"
                             "committer Dev <dev@example.com> 1765000000 +0000\n"
                             "gpgsig -----BEGIN SSH SIGNATURE-----\n U1NIU0lH\n -----END SSH SIGNATURE-----\n"
                             "\nSigned work\n\nEntire-Checkpoint: a1b2c3d4e5f6\n";
  const std::string signed_commit =
    zelkor_test::git(repo.root(), { "hash-object", "-t", "commit", "-w", "--stdin" }, object).substr(0, 40);
  repo.run({ "update-ref", "refs/heads/main", signed_commit });

  const zelkor_test::ScopedEnvironment config({ { "GIT_CONFIG_COUNT", "1" },
                                                { "GIT_CONFIG_KEY_0", "log.showSignature" },
                                                { "GIT_CONFIG_VALUE_0", "true" } });
  const auto alone = EntireAdapter().get_telemetry_for_commit(signed_commit, repo.root());
  ASSERT_TRUE(alone);
  const RangeRead read = read_range("HEAD", repo.root());
  EXPECT_EQ(read.report.cause, Cause::read);
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[0].commit, signed_commit);
  EXPECT_EQ(read.records[0].subject, "Signed work");
  EXPECT_EQ(to_json(read.records[0].telemetry).dump(), to_json(*alone).dump());
  EXPECT_EQ(read.records[1].commit, parent);
}
