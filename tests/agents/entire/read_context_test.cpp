// The context every read goes through: which paths and names git is handed and how, the same
// answers with and without the batch, the time-out that ends all later git runs, and what is
// noted for the report.

#include "agents/entire/find/read_context.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/fake_git.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using detail::ReadContext;
using detail::ReadOptions;
using namespace std::chrono_literals;

namespace {

// A tree made with git's plumbing, so that it can hold what no checkout writes: a file whose
// name git's revision parser would misread, a folder, a symbolic link and a submodule's commit.
struct OddTree
{
  zelkor_test::CheckpointRepo repo;
  std::string rev;

  // Objects go straight into the object store and no ref names them, so tests reach this tree only
  // through the full hash in `rev`.
  OddTree()
  {
    // The hash is cut to 40 characters because hash-object ends its output with a newline, which
    // would break the mktree line it is pasted into.
    const auto blob = [&](const std::string& text) {
      return zelkor_test::git(repo.root(), { "hash-object", "-w", "--stdin" }, text).substr(0, 40);
    };
    // Made before the tree that holds it: mktree refuses an entry whose blob or tree isn't stored
    // yet.
    const std::string inner =
      zelkor_test::git(repo.root(), { "mktree" }, "100644 blob " + blob("inner") + "\tinner.txt\n")
        .substr(0, 40);
    // Mode 120000 makes a blob a symbolic link, its text being the target. Mode 160000 records a
    // submodule's commit, which mktree accepts although no object of forty 1s is stored here.
    // mktree sorts the entries itself, so their order in the input is free.
    const std::string top =
      zelkor_test::git(repo.root(),
                       { "mktree" },
                       "100644 blob " + blob("plain") + "\tplain.json\n" + "100644 blob " + blob("dots") +
                         "\ta..b\n" + "100644 blob " + blob("described") + "\tv1-g1f\n" + "120000 blob " +
                         blob("plain.json") + "\tlink\n" + "040000 tree " + inner + "\tdir\n" +
                         "160000 commit " + std::string(40, '1') + "\tmodule\n")
        .substr(0, 40);
    rev = zelkor_test::git(repo.root(), { "commit-tree", top, "-m", "odd" }).substr(0, 40);
  }
};

// Joins the pieces so that a streamed read compares directly with read_file. A failed stream gives
// nullopt and drops whatever had arrived, while an empty file that was read gives an empty string.
std::optional<std::string> streamed_file(ReadContext& context,
                                         const std::string& rev,
                                         const std::string& path)
{
  std::string text;
  const bool read = context.stream_file(rev, path, 20s, [&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return read ? std::optional<std::string>(text) : std::nullopt;
}

// A git that notes each start in $DIR/starts before doing what `then` says.
std::size_t git_runs(const zelkor_test::FakeGit& git)
{
  // One newline per start. A git that never ran leaves no file of notes, and that has to count as
  // 0.
  const std::string notes = zelkor_test::read_text(git.dir() / "starts");
  return static_cast<std::size_t>(std::count(notes.begin(), notes.end(), '\n'));
}

std::string noting_git(const std::string& then)
{
  // The note comes first because the scripts passed in use exec, which replaces the shell: nothing
  // after it would run.
  return "echo start >> \"$DIR/starts\"\n" + then + "\n";
}

} // namespace

TEST(ReadContext, WhatFitsOneLineAndWhatGitShowReadsAsAPath)
{
  // The string with a NUL is built with its length, 3; as a plain literal it would end at "a" and
  // fit.
  const std::pair<std::string, bool> lines[] = {
    { "", true },      { "rev:a b/é.json", true },        { "a\tb", false },  { "a\nb", false },
    { "a\rb", false }, { std::string("a\0b", 3), false }, { "a\x7f", false }, { "\x1f", false },
  };
  for (const auto& [text, fits] : lines) {
    SCOPED_TRACE(text);
    EXPECT_EQ(detail::fits_one_line(text), fits);
  }
  // Stricter than fitting one line: a blank or a byte outside ASCII fits a line above, yet makes a
  // path not plain here. In "v1-g1f", git would take the hex digits after "-g" as an abbreviated
  // hash.
  const std::pair<const char*, bool> paths[] = {
    { "ab/cdef/0/full.jsonl", true },
    { "", true },
    { "a.b/c_d-e", true },
    { "v1-g", true }, // no hex digit after "-g"
    { "v1-gz", true },
    { "a..b", false }, // a range
    { "a/..", false },
    { "v1-g1f", false }, // describe output
    { "v1-gA", false },
    { "x^!", false },
    { "x~1", false },
    { "x@{0}", false },
    { "a b", false },
    { "a:b", false },
    { "\xC3\xA9", false },
  };
  for (const auto& [path, plain] : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(detail::is_plain_branch_path(path), plain);
  }
}

TEST(ReadContext, ReadsTheSameWithAndWithoutTheBatch)
{
  const OddTree tree;
  // Both ways of reading are held to the same literal answers, so a difference between them fails
  // in one of the two rounds.
  for (const bool batch : { false, true }) {
    SCOPED_TRACE(batch ? "batch" : "a git each");
    ReadContext context(tree.repo.root(), nullptr, { .batch = batch });
    // Files git show would misread are still read as exactly that file.
    for (const auto& [path, text] : { std::pair<std::string, std::string>{ "plain.json", "plain" },
                                      { "a..b", "dots" },
                                      { "v1-g1f", "described" },
                                      { "link", "plain.json" },
                                      { "dir/inner.txt", "inner" } }) {
      SCOPED_TRACE(path);
      EXPECT_EQ(context.read_file(tree.rev, path, 20s), text);
      EXPECT_EQ(streamed_file(context, tree.rev, path), text);
    }
    // Three ways to have no file: no such entry, an entry that is a commit rather than a blob, and
    // a path that goes on below a file.
    for (const std::string missing : { "nope", "module", "plain.json/x" }) {
      SCOPED_TRACE(missing);
      EXPECT_FALSE(context.read_file(tree.rev, missing, 20s));
      EXPECT_FALSE(streamed_file(context, tree.rev, missing));
    }
    EXPECT_FALSE(context.read_file(std::string(40, '0'), "plain.json", 20s));

    // Blobs only: neither the folder nor the submodule's commit; a symbolic link is a blob.
    EXPECT_EQ(context.list_files(tree.rev, ""),
              (std::vector<std::string>{ "a..b", "link", "plain.json", "v1-g1f" }));
    // Names come back relative to the folder asked for, without the leading "dir/".
    EXPECT_EQ(context.list_files(tree.rev, "dir"), (std::vector<std::string>{ "inner.txt" }));
    // A folder that isn't there is an empty list, but a revision that can't be read is no list at
    // all; callers can tell the two apart.
    EXPECT_EQ(context.list_files(tree.rev, "nope"), std::vector<std::string>{});
    EXPECT_FALSE(context.list_files(std::string(40, '0'), ""));

    using Types = std::vector<std::optional<std::string>>;
    // One slot per name, in the order asked: an unknown name empties its own slot and leaves the
    // others answered.
    EXPECT_EQ(
      context.object_types({ tree.rev + ":plain.json", tree.rev + ":dir", tree.rev, tree.rev + ":nope" }),
      (Types{ "blob", "tree", "commit", std::nullopt }));
    EXPECT_FALSE(context.timed_out());
  }
}

TEST(ReadContext, ReadsAreNotedOnlyWhenListed)
{
  const OddTree tree;
  const std::string at = tree.rev + ":";
  for (const bool batch : { false, true }) {
    SCOPED_TRACE(batch ? "batch" : "a git each");
    ReadReport report;
    report.list_reads = true;
    ReadContext context(tree.repo.root(), &report, { .batch = batch });
    context.read_file(tree.rev, "plain.json", 20s);
    context.read_file(tree.rev, "nope", 20s);
    // A NUL cannot reach git: cutting the path there would read another file.
    EXPECT_FALSE(context.read_file(tree.rev, std::string("plain.json\0x", 12), 20s));
    context.list_files(tree.rev, "dir");
    context.list_files(std::string(40, '0'), "");
    // Notes keep the order of the calls, failures included. The last one has two colons because
    // the path after the revision's colon is empty and ": not listed" follows directly.
    EXPECT_EQ(report.reads,
              (std::vector<std::string>{ "read " + at + "plain.json (5 bytes)",
                                         "read " + at + "nope: not readable",
                                         "read " + at + std::string("plain.json\0x", 12) + ": not readable",
                                         "list " + at + "dir/ (1 files)",
                                         "list " + std::string(40, '0') + ":: not listed" }));

    // A worker keeps its notes for the caller to add in order.
    ReadContext worker = context.worker();
    worker.read_file(tree.rev, "plain.json", 20s);
    // Still the five notes from above: the worker's read reaches the report only if the caller
    // adds it.
    EXPECT_EQ(report.reads.size(), 5u);
    EXPECT_EQ(worker.take_notes(), (std::vector<std::string>{ "read " + at + "plain.json (5 bytes)" }));
  }

  // Without list_reads the files read the same, but neither the report nor a worker gathers notes.
  ReadReport unlisted;
  ReadContext context(tree.repo.root(), &unlisted);
  EXPECT_EQ(context.read_file(tree.rev, "plain.json", 20s), "plain");
  EXPECT_TRUE(unlisted.reads.empty());
  ReadContext worker = context.worker();
  worker.read_file(tree.rev, "plain.json", 20s);
  EXPECT_TRUE(worker.take_notes().empty());
}

TEST(ReadContext, OneTimeOutEndsEveryLaterGitOfTheOperation)
{
  const OddTree tree;
  for (const bool batch : { false, true }) {
    SCOPED_TRACE(batch ? "batch" : "a git each");
    // The sleep far outlasts the 200ms allowed below, and exec makes it the started process itself
    // rather than a child of the shell.
    const zelkor_test::FakeGit git(noting_git("exec sleep 30"));
    ReadReport report;
    report.list_reads = true;
    ReadContext context(tree.repo.root(), &report, { .batch = batch });
    // Made before the time-out, so it can only learn of it through state shared with `context`,
    // not through a copy taken at creation.
    ReadContext worker = context.reader();
    EXPECT_EQ(context.git({ "status" }, 200ms).outcome, foundation::ProcessResult::Outcome::timed_out);
    EXPECT_TRUE(context.timed_out());
    EXPECT_TRUE(worker.timed_out());
    EXPECT_EQ(context.timeouts_met(), 1u);
    // Taken after the run that timed out, as the baseline: an equal count after the calls below
    // shows that none of them started a git.
    const std::size_t runs = git_runs(git);

    // Refused at once, each refusal counted by the context that met it.
    EXPECT_EQ(worker.git({ "status" }, 20s).outcome, foundation::ProcessResult::Outcome::timed_out);
    EXPECT_FALSE(context.read_file(tree.rev, "plain.json", 20s));
    EXPECT_FALSE(streamed_file(context, tree.rev, "plain.json"));
    EXPECT_FALSE(context.list_files(tree.rev, ""));
    EXPECT_FALSE(context.object_types({ tree.rev }));
    EXPECT_EQ(git_runs(git), runs);
    EXPECT_EQ(worker.timeouts_met(), 1u);
    // A lower bound: one real time-out plus at least two of the four refused calls. The worker's
    // refusal is counted on the worker alone.
    EXPECT_GE(context.timeouts_met(), 3u);
    // The first note is the file read, so the plain `git` call before it left none.
    EXPECT_EQ(report.reads.front(), "read " + tree.rev + ":plain.json: git timed out");
    EXPECT_FALSE(context.start_failed());
  }
}

TEST(ReadContext, GitThatCannotStartOrCannotTakeAnArgument)
{
  const OddTree tree;
  {
    // An empty folder as PATH leaves no git to find. The block restores PATH before the second
    // half, so the refusal there can't come from a missing git.
    const zelkor_test::TempDir empty;
    const zelkor_test::ScopedEnv path("PATH", empty.path().string());
    ReadContext context(tree.repo.root());
    EXPECT_EQ(context.git({ "status" }, 20s).outcome, foundation::ProcessResult::Outcome::start_failed);
    EXPECT_TRUE(context.start_failed());
    // A reader made after the failure knows of it too.
    EXPECT_TRUE(context.reader().start_failed());
    EXPECT_FALSE(context.timed_out());
  }
  // An argument with a NUL is refused without starting git, and says nothing of git itself.
  const zelkor_test::FakeGit git(noting_git("exec \"$REAL\" \"$@\""));
  ReadContext context(tree.repo.root());
  // Length 6 keeps the NUL and the "x". Cut at the NUL, the argument would be "HEAD", and git
  // would show a commit nobody asked for.
  const auto refused = context.git({ "show", std::string("HEAD\0x", 6) }, 20s);
  EXPECT_FALSE(refused.succeeded());
  EXPECT_EQ(git_runs(git), 0u);
  EXPECT_FALSE(context.start_failed());
  EXPECT_FALSE(context.timed_out());
}

TEST(ReadContext, VersionsAreTalliedAcrossTheOperationOnlyWhenAsked)
{
  const zelkor_test::TempDir dir;
  // A plain folder is enough, since tallying reads nothing from a repository.
  ReadContext logging(dir.path());
  EXPECT_FALSE(logging.tally_version("1.0"));
  EXPECT_TRUE(logging.tallied_versions().empty());

  ReadContext tallying(dir.path(), nullptr, { .tally_warnings = true });
  ReadContext worker = tallying.worker();
  ReadContext reader = tallying.reader();
  EXPECT_TRUE(tallying.tally_version("2.0"));
  EXPECT_TRUE(worker.tally_version("1.0"));
  EXPECT_TRUE(reader.tally_version("2.0"));
  EXPECT_TRUE(tallying.tally_version("2.0"));
  // "2.0" is tallied twice by the first context and once by the reader, giving 3; the worker adds
  // the single "1.0". All share one tally, so any of them can report it.
  const std::vector<std::pair<std::string, std::size_t>> expected = { { "2.0", 3 }, { "1.0", 1 } };
  EXPECT_EQ(tallying.tallied_versions(), expected);
  EXPECT_EQ(reader.tallied_versions(), expected);
}

TEST(CheckpointRoot, PathsInsideItsFolder)
{
  // With an empty folder the path stays as it is, with no leading slash; otherwise one slash joins
  // the two. The ref is not part of the result.
  EXPECT_EQ((CheckpointRoot{ "refs/entire/checkpoints/f6/a1b2c3d4e5f6", "" }.at("metadata.json")),
            "metadata.json");
  EXPECT_EQ((CheckpointRoot{ "entire/checkpoints/v1", "a1/b2c3d4e5f6" }.at("0/full.jsonl")),
            "a1/b2c3d4e5f6/0/full.jsonl");
}
