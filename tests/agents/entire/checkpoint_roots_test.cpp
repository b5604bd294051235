// Where checkpoints are found: per-checkpoint refs, the checkpoint branch, origin's copy of it,
// and what a fresh clone has of each.

#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/find/checkpoint_roots.hpp"
#include "support/checkpoint_repo.hpp"

#include <gtest/gtest.h>
#include <sstream>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using zelkor_test::CheckpointRepo;
using zelkor_test::k_ulid;
using zelkor_test::TreeFiles;

namespace {

// An older-layout checkpoint whose session id says where it is stored.
TreeFiles stored_at(const std::string& where, const std::string& folder = "")
{
  // An empty folder must add no slash, or the key would start with one: without a folder the key
  // is "0/metadata.json", with "ab" it is "ab/0/metadata.json".
  return { { (folder.empty() ? "" : folder + "/") + "0/metadata.json",
             Json{ { "session_id", where } }.dump() } };
}

// Turns a lookup into a word that a failed check can show: the stored session id, "<no session
// id>" when metadata was read but lacks the key, and "<absent>" when nothing was read.
std::string found_at(const CheckpointRepo& repo, const std::string& id)
{
  const auto meta = EntireAdapter()._read_checkpoint_metadata(id, repo.root());
  return meta ? meta->value("session_id", "<no session id>") : "<absent>";
}

// A current-layout checkpoint under its own ref: manifest paths relative to the ref's tree.
TreeFiles ref_checkpoint(const std::string& session_id, const std::string& tool)
{
  // The innermost two pairs form one object and the braces around it make "sessions" an array of
  // one. Dropping a level would turn "sessions" into the object itself.
  const Json manifest = { { "cli_version", "0.9.0" },
                          { "sessions",
                            { { { "metadata", "/0/metadata.json" }, { "transcript", "/0/full.jsonl" } } } },
                          { "token_usage", { { "output_tokens", 7 } } } };
  // The manifest's "/0/full.jsonl" is the tree's "0/full.jsonl", since git tree paths have no
  // leading slash. The tool name is pasted in unescaped, so it must hold no quote or backslash.
  return { { "metadata.json", manifest.dump() },
           { "0/metadata.json", Json{ { "session_id", session_id }, { "model", "m" } }.dump() },
           { "0/full.jsonl", R"({"type":"tool_use","name":")" + tool + R"("})" } };
}

// Gives the whole record as text, so that two repositories can be compared in one check. Two
// "<absent>" results also compare equal, so a caller has to rule that out separately.
std::string telemetry_json(const CheckpointRepo& repo,
                           const std::string& commit,
                           ReadReport* report = nullptr)
{
  const auto t = EntireAdapter().get_telemetry_for_commit(commit, repo.root(), report);
  return t ? agents::base::to_json(*t).dump() : "<absent>";
}

// Runs a "git fetch ..." command line as a user would paste it.
void run_command_line(const CheckpointRepo& repo, const std::string& command)
{
  // Splits at whitespace only and knows no shell quoting, which is enough as long as no refspec
  // contains a space.
  std::istringstream words(command);
  std::vector<std::string> args;
  for (std::string word; words >> word;) {
    args.push_back(word);
  }
  // The size is checked before front() is used. A failed ASSERT leaves only this helper, and the
  // calling test goes on.
  ASSERT_GE(args.size(), 2u);
  ASSERT_EQ(args.front(), "git");
  repo.run({ args.begin() + 1, args.end() });
}

} // namespace

// Each place stores its own name as the session id, so the id that comes back tells which place
// answered. Ids stored in two places pin the order: 0123456789ab is under a ref and on the branch,
// abcdef012345 on the branch and in origin's copy.
TEST(CheckpointRoots, LookupOrder)
{
  CheckpointRepo repo;
  repo.set_checkpoint_ref(k_ulid, stored_at("ulid ref"));
  // The bucket is the id's last two characters, here 6B, stored in the other case. The next line
  // does the reverse for an id ending in "de"; both must still be found.
  repo.set_checkpoint_ref("01M2ZX8Q9RT5VW3K7JH4NP276B", stored_at("lower-case bucket"), "6b");
  repo.set_checkpoint_ref("00000000c0de", stored_at("upper-case bucket"), "DE");
  repo.set_checkpoint_ref("a1b2c3d4e5f6", stored_at("migrated ref"));
  repo.set_checkpoint_ref("0123456789ab", stored_at("ref before branch"));
  // Refs under the same prefix that are no checkpoints.
  repo.set_ref("refs/entire/checkpoints/v1.1", stored_at("v1.1"));
  repo.set_ref("refs/entire/checkpoints/v2/main", stored_at("v2/main"));
  // On the branch an id is split after its second character: abcdef012345 is in ab/cdef012345, and
  // xyz in xy/z. The v2/main folder is there so that the id "v2/main" has something it could
  // wrongly match.
  repo.set_checkpoints(
    { { "01/23456789ab/0/metadata.json", R"({"session_id": "branch, shadowed"})" },
      { "ab/cdef012345/0/metadata.json", R"({"session_id": "branch"})" },
      { "01/ARZ3NDEKTSV4RRFFQ69G5FAV/0/metadata.json", R"({"session_id": "ulid on branch"})" },
      { "xy/z/0/metadata.json", R"({"session_id": "any id on branch"})" },
      { "v2/main/0/metadata.json", R"({"session_id": "branch v2"})" } });
  // The fallback to origin's copy is made for each checkpoint, not for the branch as a whole: a
  // local branch that exists but lacks fedcba987654 must not end the search.
  repo.set_ref("refs/remotes/origin/entire/checkpoints/v1",
               { { "fe/dcba987654/0/metadata.json", R"({"session_id": "remote, local branch lacks it"})" },
                 { "ab/cdef012345/0/metadata.json", R"({"session_id": "remote, shadowed"})" } });
  repo.commit("x");

  const std::vector<std::pair<std::string, std::string>> cases = {
    { k_ulid, "ulid ref" },
    { "01M2ZX8Q9RT5VW3K7JH4NP276B", "lower-case bucket" },
    { "00000000c0de", "upper-case bucket" },
    { "a1b2c3d4e5f6", "migrated ref" },
    { "0123456789ab", "ref before branch" },
    { "abcdef012345", "branch" },
    { "01ARZ3NDEKTSV4RRFFQ69G5FAV", "ulid on branch" },
    { "xyz", "any id on branch" },
    { "fedcba987654", "remote, local branch lacks it" },
    { "999999999999", "<absent>" },
    // Hostile ids read nothing rather than something else.
    { "v1.1", "<absent>" },
    { "v2/main", "<absent>" },
    { "main", "<absent>" },
    { "HEAD", "<absent>" },
    { "01KVBJCWYA4YW6J5M9GP655HZN\nx", "<absent>" },
    { "01kvbjcwya4yw6j5m9gp655hzn", "<absent>" },
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(found_at(repo, id), expected);
  }
}

TEST(CheckpointRoots, IsAvailableForEveryKindOfStorage)
{
  struct Case
  {
    const char* name;
    std::vector<std::string> refs;
    bool available;
  };
  // In the refused group, a1b2c3d4e5f6 sits under zz although its bucket is f6, and the last ref
  // belongs to a remote other than origin.
  const std::vector<Case> cases = {
    { "nothing", {}, false },
    { "the branch", { "refs/heads/entire/checkpoints/v1" }, true },
    { "origin's copy", { "refs/remotes/origin/entire/checkpoints/v1" }, true },
    { "a checkpoint ref", { std::string("refs/entire/checkpoints/ZN/") + k_ulid }, true },
    { "a ref in a folded bucket", { "refs/entire/checkpoints/6b/01M2ZX8Q9RT5VW3K7JH4NP276B" }, true },
    { "refs that are no checkpoints",
      { "refs/entire/checkpoints/v1.1",
        "refs/entire/checkpoints/v2/main",
        "refs/entire/checkpoints/v2/full/x",
        "refs/entire/checkpoints/zz/a1b2c3d4e5f6",
        "refs/remotes/other/entire/checkpoints/v1" },
      false },
  };
  // Every case gets a new repository, as a ref left from an earlier row would make a later one
  // available.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckpointRepo repo;
    repo.commit("x");
    for (const auto& ref : c.refs) {
      // The tree holds no metadata, so the answer has to come from the ref's name and not from its
      // contents.
      repo.set_ref(ref, { { "f", "x" } });
    }
    EXPECT_EQ(EntireAdapter::is_available(repo.root()), c.available);
  }
}

TEST(CheckpointRoots, FreshCloneOfARefsRepositoryFetchesTheNamedCheckpoint)
{
  CheckpointRepo origin;
  origin.set_checkpoint_ref(k_ulid, ref_checkpoint("s-ulid", "mcp__zelkor__add_memory"));
  const std::string commit = origin.commit_with_checkpoint(k_ulid);
  const std::string expected = telemetry_json(origin, commit);
  // Without this check, an unreadable origin would make the comparison after the fetch pass with
  // "<absent>" on both sides.
  ASSERT_NE(expected, "<absent>");

  const CheckpointRepo clone(origin.root());
  ReadReport report;
  // A plain git clone brings branches and tags but not refs/entire/..., so the trailer is there
  // while its checkpoint is not.
  EXPECT_EQ(telemetry_json(clone, commit, &report), "<absent>");
  EXPECT_EQ(report.cause, ReadReport::Cause::checkpoint_missing);
  EXPECT_EQ(report.checkpoint_ids, std::vector<std::string>{ k_ulid });
  EXPECT_EQ(report.fetch_command,
            std::string("git fetch origin +refs/entire/checkpoints/ZN/") + k_ulid +
              ":refs/entire/checkpoints/ZN/" + k_ulid);
  EXPECT_FALSE(report.branch_only_on_remote);

  // The reported command itself is run, so its text is proven to work and not only to look right.
  run_command_line(clone, report.fetch_command);
  // list_reads has to be on here, since reads.front() below needs a recorded entry. The first
  // entry is the lookup, before any file of the checkpoint.
  ReadReport after{ .list_reads = true };
  EXPECT_EQ(telemetry_json(clone, commit, &after), expected);
  EXPECT_EQ(after.cause, ReadReport::Cause::read);
  EXPECT_EQ(after.reads.front(),
            std::string("checkpoint ") + k_ulid + " found at refs/entire/checkpoints/ZN/" + k_ulid);
}

TEST(CheckpointRoots, FreshCloneOfABranchRepositoryReadsOriginsCopy)
{
  CheckpointRepo origin;
  TreeFiles files = { { "ab/cdef012345/0/metadata.json",
                        R"({"session_id": "s1", "token_usage": {"output_tokens": 3}})" },
                      { "ab/cdef012345/0/full.jsonl", R"({"type":"tool_use","name":"Read"})" } };
  origin.set_checkpoints(files);
  const std::string first = origin.commit_with_checkpoint("abcdef012345");

  const CheckpointRepo clone(origin.root());
  // Equal texts could both be "<absent>"; the session id checked next shows that the clone really
  // read something. It has the checkpoint branch only as origin's remote-tracking copy.
  EXPECT_EQ(telemetry_json(clone, first), telemetry_json(origin, first));
  EXPECT_EQ(EntireAdapter().get_agent_session_id_for_commit(first, clone.root()), "s1");

  // origin goes on; the clone fetches its main branch but not the checkpoint branch.
  files["12/3456789abc/0/metadata.json"] = R"({"session_id": "s2", "token_usage": {"output_tokens": 5}})";
  // The branch's new tree holds exactly this map, so the first checkpoint stays only because its
  // entries are still in it.
  origin.set_checkpoints(files);
  const std::string second = origin.commit_with_checkpoint("123456789abc");
  // Naming main keeps the fetch from updating origin's copy of the checkpoint branch, which
  // therefore still lacks 123456789abc.
  clone.run({ "fetch", "-q", "origin", "main" });
  ReadReport report;
  EXPECT_EQ(telemetry_json(clone, second, &report), "<absent>");
  EXPECT_EQ(report.cause, ReadReport::Cause::checkpoint_missing);
  EXPECT_TRUE(report.branch_only_on_remote);
  EXPECT_EQ(report.fetch_command,
            "git fetch origin +refs/heads/entire/checkpoints/v1:refs/remotes/origin/entire/checkpoints/v1");
  run_command_line(clone, report.fetch_command);
  EXPECT_EQ(EntireAdapter().get_agent_session_id_for_commit(second, clone.root()), "s2");
}

TEST(CheckpointRoots, FetchCommand)
{
  const std::string branch = "+refs/heads/entire/checkpoints/v1:refs/remotes/origin/entire/checkpoints/v1";
  const std::string ulid_ref =
    std::string("+refs/entire/checkpoints/ZN/") + k_ulid + ":refs/entire/checkpoints/ZN/" + k_ulid;
  const std::string hex_ref =
    "+refs/entire/checkpoints/f6/a1b2c3d4e5f6:refs/entire/checkpoints/f6/a1b2c3d4e5f6";
  struct Case
  {
    std::vector<std::string> ids;
    bool refs_in_use;
    std::string refspecs;
  };
  // A ULID asks for its own ref either way, while a 12-hex id does so only when refs are in use
  // and otherwise asks for the branch. In the fourth row the repeated ULID gives one refspec, and
  // the branch comes last although the hex id was named first.
  const std::vector<Case> cases = {
    { { k_ulid }, false, ulid_ref },
    { { "a1b2c3d4e5f6" }, false, branch },
    { { "a1b2c3d4e5f6" }, true, hex_ref },
    { { "a1b2c3d4e5f6", k_ulid, k_ulid }, false, ulid_ref + " " + branch },
    // An id of no known form never enters the command.
    { { "x; rm -rf ~" }, true, branch },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refspecs);
    // The storage is filled in by hand, so the command is built from the ids and this flag without
    // a repository.
    detail::CheckpointStorage storage;
    storage.refs = c.refs_in_use;
    EXPECT_EQ(detail::fetch_command(c.ids, storage), "git fetch origin " + c.refspecs);
  }
}
