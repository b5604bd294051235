// One running `git cat-file --batch-command` answering many questions, and every way it can fail
// to answer as asked, each leaving the caller a usable answer and the batch in a known state.

#include "agents/entire/find/blob_batch.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/fake_git.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

using zelkor_precommit::agents::entire::detail::BlobBatch;
using zelkor_test::CheckpointRepo;
using zelkor_test::FakeGit;
using Outcome = BlobBatch::Outcome;
using namespace std::chrono_literals;

namespace {

// Git as itself, noting each start in $DIR/starts.
constexpr const char* k_counting_git = "echo start >> \"$DIR/starts\"\nexec \"$REAL\" \"$@\"\n";

std::size_t git_starts(const FakeGit& git)
{
  const std::string notes = zelkor_test::read_text(git.dir() / "starts");
  return static_cast<std::size_t>(std::count(notes.begin(), notes.end(), '\n'));
}

struct BatchRead
{
  BlobBatch::Answer answer;
  std::string data;
};

BatchRead read_object(BlobBatch& batch,
                      const std::string& name,
                      std::size_t limit = 1 << 20,
                      std::chrono::milliseconds timeout = 20s)
{
  BatchRead read;
  read.answer = batch.contents({ name, "blob", timeout, limit }, [&](std::string_view piece) {
    read.data.append(piece);
    return true;
  });
  return read;
}

class BlobBatchTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    repo.set_ref("refs/heads/data",
                 { { "hello.txt", "hello" }, { "empty", "" }, { "dir/big", std::string(100'000, 'b') } });
  }

  CheckpointRepo repo;
};

} // namespace

// Every kind of answer from one git, which keeps running across them: a blob, an empty one, a
// name with no object, an object of another type (unread), and a blob over the limit (which ends
// that git, as its answer is left unread, so the next question starts another).
TEST_F(BlobBatchTest, AnswersManyQuestionsThroughOneGit)
{
  const FakeGit git(k_counting_git);
  BlobBatch batch(repo.root(), "");
  struct Case
  {
    std::string name;
    std::size_t limit;
    Outcome outcome;
    std::string data;
    std::size_t size;
    std::size_t starts;
  };
  const Case cases[] = {
    { "refs/heads/data:hello.txt", 1 << 20, Outcome::read, "hello", 5, 1 },
    { "refs/heads/data:empty", 1 << 20, Outcome::read, "", 0, 1 },
    { "refs/heads/data:dir/big", 1 << 20, Outcome::read, std::string(100'000, 'b'), 100'000, 1 },
    { "refs/heads/data:nothing", 1 << 20, Outcome::missing, "", 0, 1 },
    { "refs/heads/data:dir", 1 << 20, Outcome::unavailable, "", 0, 1 },
    { "refs/heads/data:hello.txt", 5, Outcome::read, "hello", 5, 1 },
    { "refs/heads/data:hello.txt", 4, Outcome::too_large, "", 0, 1 },
    { "refs/heads/data:hello.txt", 1 << 20, Outcome::read, "hello", 5, 2 },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " limit " + std::to_string(c.limit));
    const BatchRead read = read_object(batch, c.name, c.limit);
    EXPECT_EQ(read.answer.outcome, c.outcome);
    EXPECT_TRUE(read.data == c.data) << read.data.size() << " bytes handed over";
    if (c.outcome == Outcome::read) {
      EXPECT_EQ(read.answer.size, c.size);
      EXPECT_EQ(read.answer.hash_bytes, 20u);
    }
    EXPECT_EQ(git_starts(git), c.starts);
  }

  bool timed_out = true;
  const auto types = batch.types(
    { "refs/heads/data:hello.txt", "refs/heads/data:dir", "refs/heads/data:none" }, 20s, timed_out);
  ASSERT_TRUE(types);
  EXPECT_EQ(*types, (std::vector<std::optional<std::string>>{ "blob", "tree", std::nullopt }));
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(batch.types({}, 20s, timed_out), std::vector<std::optional<std::string>>{});
  EXPECT_EQ(git_starts(git), 2u);
}

// A sink that stops takes part of the object: no object for the caller, and the next question
// goes to a fresh git.
TEST_F(BlobBatchTest, SinkThatStopsFailsThatReadOnly)
{
  BlobBatch batch(repo.root(), "");
  std::size_t handed = 0;
  const auto stopped =
    batch.contents({ "refs/heads/data:dir/big", "blob", 20s, 1 << 20 }, [&](std::string_view piece) {
      handed += piece.size();
      return false;
    });
  EXPECT_EQ(stopped.outcome, Outcome::failed);
  EXPECT_GT(handed, 0u);
  EXPECT_EQ(read_object(batch, "refs/heads/data:hello.txt").data, "hello");
}

// A git that cannot serve the batch (too old for --batch-command, or writing what is no answer)
// gives `unavailable`, for the caller to ask a git of its own, and is not started again; one that
// never answers is ended at the time-out and the next question may start another.
TEST_F(BlobBatchTest, GitThatCannotAnswer)
{
  struct Case
  {
    const char* label;
    std::string script;
    std::size_t starts_after_two;
  };
  const Case cases[] = {
    { "too old",
      "echo start >> \"$DIR/starts\"\n"
      "echo \"error: unknown option \\`batch-command'\" >&2\nexit 129\n",
      1 },
    { "no answer of git's",
      "echo start >> \"$DIR/starts\"\nwhile read -r line; do echo \"what is $line\"; done\n",
      1 },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const FakeGit git(c.script);
    BlobBatch batch(repo.root(), "");
    EXPECT_EQ(read_object(batch, "refs/heads/data:hello.txt").answer.outcome, Outcome::unavailable);
    bool timed_out = true;
    EXPECT_FALSE(batch.types({ "refs/heads/data:hello.txt" }, 20s, timed_out));
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(git_starts(git), c.starts_after_two);
  }

  const FakeGit hanging("echo start >> \"$DIR/starts\"\nexec sleep 60\n");
  BlobBatch batch(repo.root(), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_object(batch, "refs/heads/data:hello.txt", 1 << 20, 300ms).answer.outcome,
            Outcome::timed_out);
  bool timed_out = false;
  EXPECT_FALSE(batch.types({ "refs/heads/data:hello.txt" }, 300ms, timed_out));
  EXPECT_TRUE(timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(git_starts(hanging), 2u);
}

// The threshold reaches git as core.bigFileThreshold, and blobs above it still read whole.
TEST_F(BlobBatchTest, LargeBlobThresholdIsGitsSetting)
{
  const FakeGit git("echo \"$*\" >> \"$DIR/starts\"\nexec \"$REAL\" \"$@\"\n");
  BlobBatch batch(repo.root(), "1k");
  const BatchRead read = read_object(batch, "refs/heads/data:dir/big");
  EXPECT_EQ(read.answer.outcome, Outcome::read);
  EXPECT_EQ(read.data.size(), 100'000u);
  EXPECT_EQ(zelkor_test::read_text(git.dir() / "starts"),
            "-c core.bigFileThreshold=1k cat-file --batch-command\n");
}
