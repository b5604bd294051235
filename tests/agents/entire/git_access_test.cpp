/*
 * Checks how checkpoint files are read out of a repository through git, from path clean-up and raw
 * file reads up to a commit's telemetry and session id. Tests that need stored data first write
 * files into a temporary repository, then read them back through the free functions or through
 * EntireAdapter. Failure shows as an empty optional, or false for availability, so a missing
 * branch, a bad path and an absent git look alike to the caller. Only the ReadReport passed to a
 * telemetry read tells the causes apart. Two tests replace PATH, which is why their repository or
 * script is prepared before that.
 */
#include "agents/entire/entire_adapter.hpp"
#include "agents/entire/find/git_access.hpp"
#include "support/checkpoint_repo.hpp"

#include <chrono>
#include <gtest/gtest.h>

using namespace zelkor_precommit;
using namespace zelkor_precommit::agents::entire;
using zelkor_test::CheckpointRepo;
using zelkor_test::ScopedEnv;
using zelkor_test::TempDir;

namespace {

// Turns an absent result into a marker line, so that a failed read can't compare equal to an empty
// file, which reads as one empty line.
std::vector<std::string> lines_of(const std::optional<TextLines>& lines)
{
  return lines ? lines->to_strings() : std::vector<std::string>{ "<absent>" };
}

} // namespace

TEST(GitAccess, RepositoryWithoutTheBranch)
{
  CheckpointRepo repo;
  // With a commit present, HEAD resolves, so the reads below fail for want of the checkpoint data
  // and not because the repository is empty.
  repo.commit("first");
  EXPECT_FALSE(EntireAdapter::is_available(repo.root()));
  EXPECT_FALSE(_git_show_json("ab/cd/metadata.json", repo.root()));
  EXPECT_FALSE(_git_show_lines("ab/cd/0/full.jsonl", repo.root()));
}

TEST(GitAccess, NotARepositoryOrMissingFolder)
{
  TempDir plain;
  // The first folder exists but holds no repository; the second can't even be entered. Both must
  // give the same empty results.
  for (const auto& folder : { plain.path(), plain.path() / "missing" }) {
    SCOPED_TRACE(folder.string());
    EXPECT_FALSE(EntireAdapter::is_available(folder));
    EXPECT_FALSE(EntireAdapter()._get_checkpoint_id("HEAD", folder));
    EXPECT_FALSE(_git_show_json("ab/cd/metadata.json", folder));
    EXPECT_FALSE(_git_show_lines("ab/cd/0/full.jsonl", folder));
    EXPECT_FALSE(EntireAdapter().get_telemetry_for_commit("HEAD", folder));
  }
}

TEST(GitAccess, ShowsBranchFiles)
{
  CheckpointRepo repo;
  // The deep entry is balanced, valid JSON of 5000 nested arrays, so only its depth can be the
  // reason it is refused. The array entry has blanks around it, which must not matter.
  repo.set_checkpoints({ { "ab/cd/array.json", "  [1, \"x\"]\n" },
                         { "ab/cd/text.json", "not json" },
                         { "ab/cd/deep.json", std::string(5000, '[') + std::string(5000, ']') },
                         { "ab/cd/bad-utf8.json",
                           "{\"model\": \"op\xff"
                           "us\"}" },
                         { "ab/cd/dup.json", R"({"a": 1, "b": 2, "a": 3})" },
                         { "ab/cd/huge.json", R"({"n": 1e999})" } });
  EXPECT_TRUE(EntireAdapter::is_available(repo.root()));
  EXPECT_EQ(_git_show_json("ab/cd/array.json", repo.root()), Json::parse(R"([1, "x"])"));
  EXPECT_FALSE(_git_show_json("ab/cd/text.json", repo.root()));
  EXPECT_FALSE(_git_show_json("ab/cd/missing.json", repo.root()));
  // Too deep to copy safely: treated as unparseable rather than risking the stack.
  EXPECT_FALSE(_git_show_json("ab/cd/deep.json", repo.root()));
  // Invalid UTF-8 is decoded leniently: the byte becomes U+FFFD.
  EXPECT_EQ(_git_show_json("ab/cd/bad-utf8.json", repo.root()),
            Json::parse("{\"model\": \"op\xEF\xBF\xBDus\"}"));
  // A duplicated member reads as its last value, in its first place.
  EXPECT_EQ(_git_show_json("ab/cd/dup.json", repo.root())->dump(), R"({"a":3,"b":2})");
  // A number beyond the double range is refused by the JSON reader.
  EXPECT_FALSE(_git_show_json("ab/cd/huge.json", repo.root()));
}

TEST(GitAccess, PathsAreReadAsExactlyThatFile)
{
  CheckpointRepo repo;
  const std::string ok = R"({"ok": 1})";
  repo.set_checkpoints({ { "ab/cd/s.json", R"({"session_id": "s"})" },
                         { "ab/s..0/metadata.json", ok },
                         { "ab/a^b.json", ok },
                         { "ab/sp ace~1.json", ok },
                         { "ab/x-gfeed.json", ok } });
  // A commit whose message holds a tool-use line: history printed as if it were a file would
  // count it.
  const std::string commit = repo.commit("{\"type\":\"tool_use\",\"name\":\"FromCommitMessage\"}");
  struct Case
  {
    // A std::string rather than a C string, because the last case holds a NUL: 12 bytes of a path
    // that exists, the NUL and "zz" make 15. Cut at the NUL, it would name ab/cd/s.json and be
    // read.
    std::string path;
    bool read;
  };
  const std::vector<Case> cases = {
    { "ab/cd/s.json", true },
    // Two dots or a caret inside a segment are plain characters of a file name.
    { "ab/s..0/metadata.json", true },
    { "ab/a^b.json", true },
    { "ab/sp ace~1.json", true },
    { "ab/x-gfeed.json", true },
    // Forms git would take for a range, an operator or an abbreviated commit ("describe"
    // output) read nothing, never history.
    { "ab/cd..HEAD", false },
    { "ab/cd/s.json^!", false },
    { "ab/cd/s.json^@", false },
    { "ab/x-g" + commit.substr(0, 10), false },
    { "ab/x-g" + commit.substr(0, 10) + "~0", false },
    { std::string("ab/cd/s.json\0zz", 15), false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Both readers must agree on each path, so neither accepts a form the other refuses.
    EXPECT_EQ(_git_show_json(c.path, repo.root()).has_value(), c.read);
    const auto lines = _git_show_lines(c.path, repo.root());
    EXPECT_EQ(lines.has_value(), c.read);
    // Where lines came back, the first one must not contain the commit's message; where none did,
    // npos stands in and the check passes.
    EXPECT_EQ(lines ? lines->to_strings().front().find("FromCommitMessage") : std::string::npos,
              std::string::npos);
  }
}

TEST(GitAccess, ManifestPathsWithDotsInsideASegmentAreRead)
{
  CheckpointRepo repo;
  // The second entry would lead to cd/1.json if ".." were resolved. That file exists, so an escape
  // would find a real session id there instead of failing quietly.
  repo.set_checkpoints(
    { { "ab/cd/metadata.json",
        R"({"sessions": [{"metadata": "/ab/cd/s..0/metadata.json"}, {"metadata": "/ab/../cd/1.json"}]})" },
      { "ab/cd/s..0/metadata.json", R"({"session_id": "dotted"})" },
      { "cd/1.json", R"({"session_id": "escaped"})" } });
  EXPECT_EQ(EntireAdapter().get_agent_session_id_for_commit(repo.commit_with_checkpoint("abcd"), repo.root()),
            "dotted");
}

TEST(GitAccess, ShowLinesNormalizesLineEndsAndStrips)
{
  struct Case
  {
    const char* content;
    std::vector<std::string> lines;
  };
  // Stripping applies to the whole text, not to each line: the blanks before "a" and after "b" go,
  // while the empty lines between them stay. CR LF counts as one line end, so "a\r\n\r\nb" has a
  // single empty line. In the last case 0xC3 opens a two-byte character that "(" can't complete,
  // so only that byte is replaced and "(" survives.
  const std::vector<Case> cases = {
    { "a\nb\n", { "a", "b" } },
    { "a\r\nb\r\n", { "a", "b" } },
    { "a\rb", { "a", "b" } },
    { "\n\n  a\n\n\nb  \n\n", { "a", "", "", "b" } },
    { "a\r\n\r\nb", { "a", "", "b" } },
    { "", { "" } },
    { " \r\n\t\n", { "" } },
    { "x\xC3(y", { "x\xEF\xBF\xBD(y" } },
  };
  CheckpointRepo repo;
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index names the file, which ties each stored file to its case in the second loop and
    // allows one write for all of them.
    files["t/" + std::to_string(i)] = cases[i].content;
  }
  repo.set_checkpoints(files);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines_of(_git_show_lines("t/" + std::to_string(i), repo.root())), cases[i].lines);
  }
}

TEST(GitAccess, NormCheckpointPath)
{
  // Only leading slashes and "./" segments are removed: "/././/./0/x" becomes "0/x", but
  // "ab/./cd//x" is left as it is. A ".." counts only as a full segment, so "a..b" passes. Nothing
  // left after the clean-up, or a value that isn't a string, gives no path.
  const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
    { "/ab/cd/0/metadata.json", "ab/cd/0/metadata.json" },
    { "///ab/cd", "ab/cd" },
    { "ab/cd/", "ab/cd/" },
    { "ab/./cd//x", "ab/./cd//x" },
    { "./0/full.jsonl", "0/full.jsonl" },
    { "/././/./0/x", "0/x" },
    { ".hidden/x", ".hidden/x" },
    { "./", std::nullopt },
    { "/.", std::nullopt },
    { "./../x", std::nullopt },
    { "ab/a..b/c", "ab/a..b/c" },
    { "/", std::nullopt },
    { "", std::nullopt },
    { "..", std::nullopt },
    { "/ab/../etc/passwd", std::nullopt },
    { "ab/..", std::nullopt },
    { 42, std::nullopt },
    { nullptr, std::nullopt },
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input.dump());
    EXPECT_EQ(_norm_checkpoint_path(&input), expected);
  }
  // A null pointer, unlike the JSON null in the table, which is passed as a pointer to a value.
  EXPECT_EQ(_norm_checkpoint_path(nullptr), std::nullopt);
}

TEST(GitAccess, SessionPath)
{
  const Json session = { { "metadata", "/ab/cd/0/metadata.json" } };
  EXPECT_EQ(_session_path(session, "metadata"), "ab/cd/0/metadata.json");
  EXPECT_EQ(_session_path(session, "transcript"), std::nullopt);
  // A session entry that is an array or a bare string has no members to look up; it gives no path
  // rather than an error.
  EXPECT_EQ(_session_path(Json::array({ "/ab/cd" }), "metadata"), std::nullopt);
  EXPECT_EQ(_session_path(Json("/ab/cd"), "metadata"), std::nullopt);
}

TEST(GitAccess, CheckpointDirSplitsByCodePoints)
{
  EXPECT_EQ(detail::checkpoint_dir("a1b2c3d4"), "a1/b2c3d4");
  // The split falls after two characters, not two bytes: "é" takes two bytes, so a byte split
  // would leave "a" on the wrong side. The literal is broken in two because a hex escape would
  // otherwise swallow the "abc" after it.
  EXPECT_EQ(detail::checkpoint_dir("\xC3\xA9"
                                   "abc"),
            "\xC3\xA9"
            "a/bc");
  // Here six bytes come before the slash: four for the first character and two for the second.
  EXPECT_EQ(detail::checkpoint_dir("\xF0\x9F\x98\x80\xC3\xA9x"), "\xF0\x9F\x98\x80\xC3\xA9/x");
  // Ids too short to fill the second part still get the slash.
  EXPECT_EQ(detail::checkpoint_dir("ab"), "ab/");
  EXPECT_EQ(detail::checkpoint_dir("a"), "a/");
}

TEST(GitAccess, NoGitOnPath)
{
  CheckpointRepo repo;
  repo.set_checkpoints({ { "ab/cd/metadata.json", "{}" } });
  repo.commit_with_checkpoint("abcd");
  TempDir empty;
  const ScopedEnv path("PATH", empty.path().string());
  EXPECT_FALSE(EntireAdapter::is_available(repo.root()));
  EXPECT_FALSE(EntireAdapter()._get_checkpoint_id("HEAD", repo.root()));
  EXPECT_FALSE(_git_show_json("ab/cd/metadata.json", repo.root()));
  // This file was stored above, so its absence here can only come from git not being found.
  EXPECT_FALSE(_git_show_lines("ab/cd/metadata.json", repo.root()));
  EXPECT_FALSE(EntireAdapter().get_telemetry_for_commit("HEAD", repo.root()));
  EXPECT_FALSE(EntireAdapter().get_agent_session_id_for_commit("HEAD", repo.root()));
}

TEST(GitAccess, HangingGitIsKilledAtTheTimeOut)
{
  TempDir bin;
  // With exec, the sleep takes over the script's own process, so killing that process leaves no
  // child behind still holding its output open.
  zelkor_test::write_script(bin.path() / "git", "exec sleep 60");
  // The script's folder comes first and hides the real git; the system folders stay so that sleep
  // can be found.
  const ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(EntireAdapter().get_telemetry_for_commit("HEAD", bin.path()));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One git call, bounded by its 5 s time-out (loosely: CI machines are slow).
  EXPECT_GE(elapsed, std::chrono::seconds(4));
  // The lower bound shows that the call really waited for git; the upper one lies well under the
  // script's 60 s, so the wait was cut short.
  EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST(GitAccess, ARevisionGitCannotTakeIsAnUnknownRevision)
{
  CheckpointRepo repo;
  repo.commit_with_checkpoint("a1b2c3d4e5f6");
  ReadReport report;
  // The length 6 keeps the NUL and the "x". Cut at the NUL, the revision would be a valid HEAD,
  // and the cause checked next tells that apart from a refused revision.
  EXPECT_FALSE(EntireAdapter().get_telemetry_for_commit(std::string("HEAD\0x", 6), repo.root(), &report));
  EXPECT_EQ(report.cause, ReadReport::Cause::unknown_revision);
}

TEST(GitAccess, ManifestPathsAreReadFromTheTopInASubfolder)
{
  // git would read "REV:./PATH" relative to the folder it runs in: from the subfolder "sub", the
  // files under sub/ rather than those the manifest names.
  CheckpointRepo repo;
  const auto tool = [](const std::string& name) { return R"({"type":"tool_use","name":")" + name + R"("})"; };
  // The same relative paths exist at the top and under sub/, with different session ids and tool
  // names, so a read from the wrong place shows in the result instead of merely failing.
  repo.set_checkpoint_ref(
    "a1b2c3d4e5f6",
    { { "metadata.json",
        R"({"sessions": [{"metadata": "./0/metadata.json", "transcript": "/./0/full.jsonl"}]})" },
      { "0/metadata.json", R"({"session_id": "top", "token_usage": {"output_tokens": 1}})" },
      { "0/full.jsonl", tool("Top") },
      { "sub/0/metadata.json", R"({"session_id": "sub", "token_usage": {"output_tokens": 1}})" },
      { "sub/0/full.jsonl", tool("Sub") } });
  const std::string commit = repo.commit_with_checkpoint("a1b2c3d4e5f6");
  // The folder must exist in the working tree, since the reads below are run from inside it.
  std::filesystem::create_directory(repo.root() / "sub");
  const auto t = EntireAdapter().get_telemetry_for_commit(commit, repo.root() / "sub");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tool_breakdown.dump(), R"({"Top":1})");
  EXPECT_EQ(EntireAdapter().get_agent_session_id_for_commit(commit, repo.root() / "sub"), "top");
}
