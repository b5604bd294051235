// `zelkor status` against the dev service and real repositories: one line per check, the exit
// status, and the JSON for scripts.

#include "foundation/process.hpp"
#include "host/json.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/dev_service.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_test::CheckpointRepo;
using zelkor_test::TempHome;

namespace {

// Runs the built `zelkor status` in temporary git repositories against a dev service and checks
// the report, the exit status and the JSON form. The fixture starts from a state in which
// everything passes, and a test then changes the settings, the environment, the folder or the
// service to bring out one result. The checks build on each other: without a service the key is
// not checked, and without an accepted key the project is not. One cause can therefore change
// several lines, so the tables look up a single line by its title.
class Status : public ::testing::Test
{
protected:
  // The good state: an accepted key, a known project and one checkpoint on the local branch. Tests
  // that need something else overwrite the settings or run in another folder.
  void SetUp() override
  {
    home.write_settings("api_key: zk_good\nproject_id: 42\n");
    repo.set_checkpoints({ { "ab/cdef012345/metadata.json", "{}" } });
  }

  // An empty `where` stands for the fixture's repository. The folder matters because the
  // checkpoint check looks at the repository the command runs in.
  zelkor_precommit::foundation::ProcessResult run(std::vector<std::string> args = {},
                                                  zelkor_test::Environment extra = {},
                                                  std::filesystem::path where = {})
  {
    args.insert(args.begin(), "status");
    auto environment = home.environment(service.url());
    environment.insert(environment.end(), extra.begin(), extra.end());
    return zelkor_test::run_zelkor(
      args, { .environment = environment, .working_directory = where.empty() ? repo.root() : where });
  }

  std::string file() const { return (home.path() / "config.yaml").string(); }

  // The e-mail is the account named in the API key line. Only project 42 exists, so 7 serves as
  // the unknown one.
  zelkor_test::DevService service{
    { "--accept-key", "zk_good", "--project", "42", "--email", "dev@example.com" }
  };
  TempHome home;
  CheckpointRepo repo;
};

// The line of `output` that reports `title`.
std::string line_of(const std::string& output, const std::string& title)
{
  // getline drops the newline, which is why the expected lines in the tables have none.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Skips two spaces, the mark and a space. ✓, ✗ and ⚠ take three bytes each in UTF-8, so 2 + 3
    // + 1 = 6; a mark of another length would shift the title and no line would be found. The size
    // test comes first because substr throws when the start lies beyond the end of a short line.
    if (line.size() > 6 && line.substr(6).starts_with(title + ": ")) {
      return line;
    }
  }
  // Not an empty string, so a failed comparison names the title that was not found.
  return "(no line for " + title + ")";
}

} // namespace

TEST_F(Status, EverythingWorks)
{
  const auto result = run();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  // The whole report, so the order of the lines counts too. The date of the built-in price table
  // is spelled out here, in the price file row below and in the JSON test; a new table means
  // changing all three.
  EXPECT_EQ(result.out,
            "  ✓ Settings: " + file() + "\n" + "  ✓ Service: " + service.url() +
              " (set by ZELKOR_API_URL for this run)\n"
              "  ✓ API key: stored in the settings file, accepted for dev@example.com\n"
              "  ✓ Project: 42 answers (0 memories)\n"
              "  ✓ Checkpoints: the branch entire/checkpoints/v1 in " +
              repo.root().string() +
              "\n"
              "  ✓ Coding agent: none detected here; memories written from here name none\n"
              "  ✓ Prices: built-in table of 2026-07-24 (list prices, for estimates)\n");
  EXPECT_EQ(result.out.find("zk_good"), std::string::npos);
}

TEST_F(Status, EachFaultIsALineWithWhatToDo)
{
  // A plain folder outside any repository, for the row that needs one. It also holds the two price
  // files.
  zelkor_test::TempDir elsewhere;
  // Has a commit, because the advice for this case also says that the last commit names no
  // checkpoint.
  CheckpointRepo no_checkpoints;
  no_checkpoints.commit("x");
  CheckpointRepo remote_only;
  // Sets only the remote-tracking ref, the state a clone is in when the branch was fetched but
  // never created locally.
  remote_only.set_ref("refs/remotes/origin/entire/checkpoints/v1",
                      { { "ab/cdef012345/metadata.json", "{}" } });
  CheckpointRepo refs_only;
  // A checkpoint stored under a ref of its own, with no checkpoint branch at all.
  refs_only.set_checkpoint_ref("01KVBJCWYA4YW6J5M9GP655HZN", { { "metadata.json", "{}" } });
  const std::string url = service.url();
  const std::string added = (elsewhere.path() / "prices.json").string();
  // The two files differ only in the cost, a number here and a string in the second, so the type
  // alone decides whether the table is accepted.
  zelkor_test::write_text(added, R"({"own-model": {"input_cost_per_token": 1e-06}})");
  const std::string refused = (elsewhere.path() / "bad-prices.json").string();
  zelkor_test::write_text(refused, R"({"own-model": {"input_cost_per_token": "cheap"}})");
  // The status belongs to the whole run, not to the line looked up. A ⚠ alone leaves it at 0, as
  // with checkpoints found only on the remote. The ⚠ rows with status 1 owe it to another line:
  // without a settings file there is no key, and the unchecked project comes with a refused key.
  const struct
  {
    const char* label;
    std::optional<std::string> settings; // absent: no file
    zelkor_test::Environment environment;
    // Empty for the fixture's repository, so the rows about other checks run where checkpoints are
    // found.
    std::filesystem::path where;
    std::string title;
    std::string line;
    int status;
  } cases[] = {
    { "no settings file",
      std::nullopt,
      {},
      {},
      "Settings",
      "  ⚠ Settings: no file at " + file() + " yet; `zelkor auth login` and `zelkor setup` write it",
      1 },
    { "no key",
      "project_id: 42\n",
      {},
      {},
      "API key",
      "  ✗ API key: none; run `zelkor auth login` (or set ZELKOR_API_KEY for one run)",
      1 },
    { "an unreadable file",
      "api_key: \"zk_good\n",
      {},
      {},
      "Settings",
      "  ✗ Settings: Cannot parse settings file " + file() +
        ": line 2, column 1: found unexpected end of stream while scanning a quoted scalar; fix the file, or "
        "move "
        "it away to start anew",
      1 },
    { "a refused key",
      "api_key: zk_revoked\nproject_id: 42\n",
      {},
      {},
      "API key",
      "  ✗ API key: stored in the settings file, refused by the service: Invalid API key; run `zelkor auth "
      "login`",
      1 },
    { "a good key from the environment",
      "api_key: zk_revoked\nproject_id: 42\n",
      { { "ZELKOR_API_KEY", "zk_good" } },
      {},
      "API key",
      "  ✓ API key: from ZELKOR_API_KEY, accepted for dev@example.com",
      0 },
    { "no project",
      "api_key: zk_good\n",
      {},
      {},
      "Project",
      "  ✗ Project: none selected; run `zelkor setup PROJECT`",
      1 },
    { "an unknown project",
      "api_key: zk_good\nproject_id: 7\n",
      {},
      {},
      "Project",
      "  ✗ Project: 7 does not answer: Failed fetching memories: HTTP 404 from " + url +
        "/api/projects/7/memories: Project not found; check the id, then `zelkor setup PROJECT`",
      1 },
    { "a key refused, the project not checked",
      "api_key: zk_revoked\nproject_id: 42\n",
      {},
      {},
      "Project",
      "  ⚠ Project: 42; not checked without a key that the service accepts",
      1 },
    { "not in a repository",
      std::string("api_key: zk_good\nproject_id: 42\n"),
      {},
      elsewhere.path(),
      "Checkpoints",
      "  ✗ Checkpoints: " + elsewhere.path().string() +
        " is not a git repository git can use; run `zelkor status` inside one",
      1 },
    { "no checkpoints",
      std::string("api_key: zk_good\nproject_id: 42\n"),
      {},
      no_checkpoints.root(),
      "Checkpoints",
      "  ✗ Checkpoints: none in " + no_checkpoints.root().string() +
        ": no branch entire/checkpoints/v1, no checkpoint refs, and the last commit names none; set Entire "
        "up with `entire enable`",
      1 },
    { "checkpoints only on the remote",
      std::string("api_key: zk_good\nproject_id: 42\n"),
      {},
      remote_only.root(),
      "Checkpoints",
      "  ⚠ Checkpoints: only origin's copy of entire/checkpoints/v1 in " + remote_only.root().string() +
        ": read as last fetched; `git fetch origin` brings newer checkpoints",
      0 },
    { "checkpoint refs",
      std::string("api_key: zk_good\nproject_id: 42\n"),
      {},
      refs_only.root(),
      "Checkpoints",
      "  ✓ Checkpoints: checkpoint refs (refs/entire/checkpoints/) in " + refs_only.root().string(),
      0 },
    { "a coding agent",
      std::string("api_key: zk_good\nproject_id: 42\n"),
      { { "CLAUDECODE", "1" } },
      {},
      "Coding agent",
      "  ✓ Coding agent: claude-code, detected from the environment",
      0 },
    { "a price file added",
      std::string("api_key: zk_good\nproject_id: 42\n"),
      { { "ZELKOR_PRICES", added } },
      {},
      "Prices",
      "  ✓ Prices: built-in table of 2026-07-24, with " + added + " added (list prices, for estimates)",
      0 },
    { "a price file that cannot be used",
      std::string("api_key: zk_good\nproject_id: 42\n"),
      { { "ZELKOR_PRICES", refused } },
      {},
      "Prices",
      "  ✗ Prices: the price table " + refused +
        " (ZELKOR_PRICES) cannot be used: own-model's input_cost_per_token is not a number",
      1 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the row before left, since a row without settings has to run with no file.
    // Removing a file that is not there only returns false.
    std::filesystem::remove(file());
    if (c.settings) {
      home.write_settings(*c.settings);
    }
    const auto result = run({}, c.environment, c.where);
    EXPECT_EQ(result.exit_status, c.status) << result.out;
    EXPECT_EQ(line_of(result.out, c.title), c.line) << result.out;
    // The keys in these rows all begin with `zk_`, so the prefix catches the accepted and the
    // refused one alike, also where the settings file cannot be parsed and its error is reported.
    EXPECT_EQ(result.out.find("zk_"), std::string::npos) << result.out;
  }
}

TEST_F(Status, ServiceThatDoesNotAnswer)
{
  // A second service, started only to get an address and then stopped, so that nothing answers
  // there. The address is taken while it still runs.
  zelkor_test::DevService gone;
  const std::string url = gone.url();
  gone.stop();
  // run() would pass the address of the fixture's service, which is still up, so the environment
  // is built by hand here.
  auto environment = home.environment(url);
  const auto result =
    zelkor_test::run_zelkor({ "status" }, { .environment = environment, .working_directory = repo.root() });
  EXPECT_EQ(result.exit_status, 1);
  const std::string line = line_of(result.out, "Service");
  // Only the beginning is compared; what follows is the reason the connection failed, which is not
  // this command's wording.
  EXPECT_TRUE(
    line.starts_with("  ✗ Service: " + url +
                     " (set by ZELKOR_API_URL for this run) does not answer: Failed verifying the API key: "))
    << line;
  // What could not be checked is a warning, not a fault of its own: key and project are good here,
  // and only the service line carries ✗.
  EXPECT_EQ(line_of(result.out, "API key"),
            "  ⚠ API key: stored in the settings file; not checked, as the service does not answer");
  EXPECT_EQ(line_of(result.out, "Project"),
            "  ⚠ Project: 42; not checked without a key that the service accepts");
}

TEST_F(Status, JsonForScripts)
{
  // The same key stands in the settings file and in the environment, so only `source` below can
  // tell which of them was taken.
  const auto good = run({ "--json" }, { { "ZELKOR_API_KEY", "zk_good" } });
  EXPECT_EQ(good.exit_status, 0) << good.out;
  const Json report = Json::parse(good.out);
  EXPECT_EQ(report["ok"], true);
  // A list of pairs that begin with a string becomes a JSON object. The whole object is compared,
  // so a field added to this section has to be added here.
  EXPECT_EQ(report["settings"],
            Json({ { "status", "ok" },
                   { "message", file() },
                   { "file", file() },
                   { "exists", true },
                   { "error", nullptr } }));
  EXPECT_EQ(report["service"]["url"], service.url());
  EXPECT_EQ(report["service"]["source"], "environment");
  EXPECT_EQ(report["api_key"]["source"], "environment");
  EXPECT_EQ(report["api_key"]["accepted"], true);
  EXPECT_EQ(report["api_key"]["account"], "dev@example.com");
  // A number, as in the settings file; the string "42" would not be equal.
  EXPECT_EQ(report["project"]["id"], 42);
  EXPECT_EQ(report["project"]["answers"], true);
  EXPECT_EQ(report["checkpoints"]["source"], "branch");
  EXPECT_EQ(report["agent"]["name"], nullptr);
  EXPECT_EQ(report["prices"]["built_in"], "2026-07-24");
  EXPECT_EQ(report["prices"]["added"], nullptr);
  EXPECT_EQ(good.out.find("zk_good"), std::string::npos);

  // Drops only the project and keeps a good key, so the project is the check that turns `ok` to
  // false.
  home.write_settings("api_key: zk_good\n");
  const auto bad = run({ "--json" });
  EXPECT_EQ(bad.exit_status, 1);
  // A failing run still prints a complete report on standard output, so a script can parse it
  // whatever the exit status.
  const Json failing = Json::parse(bad.out);
  EXPECT_EQ(failing["ok"], false);
  EXPECT_EQ(failing["project"]["status"], "error");
  EXPECT_EQ(failing["project"]["id"], nullptr);
}

// A repository without Entire and one whose checkpoints were not fetched get different advice;
// the one command given for the second fetches them all.
TEST_F(Status, TellsNotSetUpFromNotFetched)
{
  // The checkpoint kept as a ref in the repositories below; a commit names it by this same id.
  const std::string ulid = "01KVBJCWYA4YW6J5M9GP655HZN";
  // The quotes keep the shell from expanding the asterisks, and the plus lets git update a ref
  // that does not fast-forward. The first pattern stores checkpoint refs under their own names,
  // the second puts checkpoint branches where origin's copies belong.
  const std::string fetch_all = "git fetch origin '+refs/entire/checkpoints/*:refs/entire/checkpoints/*' "
                                "'+refs/heads/entire/checkpoints/*:refs/remotes/origin/entire/checkpoints/*'";
  // Three commits of which only the middle one names a checkpoint, which gives "1 of the last 3"
  // for its clone. The last one shows that naming commits are found behind the newest.
  CheckpointRepo refs_origin;
  refs_origin.commit("start");
  refs_origin.set_checkpoint_ref(ulid, { { "metadata.json", "{}" } });
  refs_origin.commit_with_checkpoint(ulid);
  refs_origin.commit("by hand");
  // A clone takes branches and tags by default but not refs/entire/, so it has the commit that
  // names the checkpoint without the checkpoint. It has to be made after the origin's commits.
  CheckpointRepo refs_clone(refs_origin.root());

  CheckpointRepo both_origin;
  // The folder is the id split after two characters: ab/cdef012345 holds the checkpoint that the
  // next line names as abcdef012345.
  both_origin.set_checkpoints({ { "ab/cdef012345/metadata.json", "{}" } });
  both_origin.commit_with_checkpoint("abcdef012345");
  both_origin.set_checkpoint_ref(ulid, { { "metadata.json", "{}" } });
  both_origin.commit_with_checkpoint(ulid);
  // Gets the checkpoint branch as origin's copy but not the ref, so of the two checkpoints named
  // one is here and one is not.
  CheckpointRepo both_clone(both_origin.root());

  CheckpointRepo gone;
  gone.set_checkpoint_ref(ulid, { { "metadata.json", "{}" } });
  gone.commit_with_checkpoint(ulid);
  // No checkpoint was stored under this id, so one of the two named is not found. This repository
  // is no clone, hence the more careful "if origin has it" in its advice.
  gone.commit_with_checkpoint("0123456789ab");

  const struct
  {
    const char* label;
    // A reference, so the row uses the repository made above, which outlives the table.
    const CheckpointRepo& repo;
    std::string line; // after the repository's folder
    int status;
    // The advice counts the last number, not the second: with 2, 2, 1 both commits name a
    // checkpoint, and the line speaks of the one that is not here.
    Json recent; // [commits, naming, missing]
  } cases[] = {
    { "refs not fetched",
      refs_clone,
      "  ✗ Checkpoints: none fetched into " + refs_clone.root().string() +
        ", while 1 of the last 3 commits names a checkpoint: fetch every checkpoint with `" + fetch_all + "`",
      1,
      { 3, 1, 1 } },
    { "the branch fetched, a ref not",
      both_clone,
      "  ⚠ Checkpoints: only origin's copy of entire/checkpoints/v1 in " + both_clone.root().string() +
        ": read as last fetched; 1 of the last 2 commits names a checkpoint that is not here: fetch every "
        "checkpoint with `" +
        fetch_all + "`",
      0,
      { 2, 2, 1 } },
    { "everything here",
      both_origin,
      "  ✓ Checkpoints: the branch entire/checkpoints/v1 and checkpoint refs in " +
        both_origin.root().string(),
      0,
      { 2, 2, 0 } },
    { "a checkpoint gone",
      gone,
      "  ⚠ Checkpoints: checkpoint refs (refs/entire/checkpoints/) in " + gone.root().string() +
        "; 1 of the last 2 commits names a checkpoint that is not here: if origin has it, fetch every "
        "checkpoint with `" +
        fetch_all + "`",
      0,
      { 2, 2, 1 } },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each repository is asked twice, for text here and for JSON below, as both have to tell the
    // same story.
    const auto lines = run({}, {}, c.repo.root());
    EXPECT_EQ(lines.exit_status, c.status) << lines.out;
    EXPECT_EQ(line_of(lines.out, "Checkpoints"), c.line);
    const Json checkpoints = Json::parse(run({ "--json" }, {}, c.repo.root()).out)["checkpoints"];
    EXPECT_EQ(
      Json({ checkpoints["recent_commits"], checkpoints["recent_naming"], checkpoints["recent_missing"] }),
      c.recent);
    // The command is offered only when something is missing; with a count of 0 the field is null.
    EXPECT_EQ(checkpoints["fetch_command"], c.recent[2] == 0 ? Json(nullptr) : Json(fetch_all));
  }

  // The command as printed, run by a shell in the clone, brings what status missed.
  const auto fetched = zelkor_precommit::foundation::run_process(
    { .argv = { "/bin/sh", "-c", fetch_all },
      .working_directory = refs_clone.root(),
      .timeout = std::chrono::seconds(60),
      .stdin_data = "",
      .environment = { { "GIT_CONFIG_GLOBAL", "/dev/null" }, { "GIT_CONFIG_NOSYSTEM", "1" } } });
  // The checks below need the fetched refs. This origin has no checkpoint branch, so success also
  // shows that a pattern without a match does no harm.
  ASSERT_TRUE(fetched.succeeded()) << fetched.err;
  // The clone that exited with 1 above now passes, and its line has no advice left.
  const auto after = run({}, {}, refs_clone.root());
  EXPECT_EQ(after.exit_status, 0) << after.out;
  EXPECT_EQ(line_of(after.out, "Checkpoints"),
            "  ✓ Checkpoints: checkpoint refs (refs/entire/checkpoints/) in " + refs_clone.root().string());

  // The same refspecs as a remote's fetch lines: a plain `git fetch` brings them from then on, and
  // a remote without the branch fails none of them.
  CheckpointRepo configured(refs_origin.root());
  for (const char* refspec :
       { "+refs/entire/checkpoints/*:refs/entire/checkpoints/*",
         "+refs/heads/entire/checkpoints/*:refs/remotes/origin/entire/checkpoints/*" }) {
    // `--add` keeps the fetch line that cloning wrote; without it git would replace that line, and
    // ordinary branches would no longer be fetched.
    configured.run({ "config", "--add", "remote.origin.fetch", refspec });
  }
  // Given no refspec, git takes the configured lines, so this brings the checkpoint refs along
  // with the branches.
  configured.run({ "fetch", "-q", "origin" });
  EXPECT_EQ(run({}, {}, configured.root()).exit_status, 0);
}
