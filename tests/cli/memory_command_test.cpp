// `zelkor memory add`, driven as the real executable against a recording service.

#include "host/json.hpp"
#include "support/recording_server.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_test::RecordingServer;
using zelkor_test::run_zelkor;
using zelkor_test::TempHome;

namespace {

// Runs `zelkor memory add` as a child process and checks its exit status, its two output streams
// and the requests that reach a recording server. The fixture writes a key and a project id to the
// settings, and tests replace them or add environment variables before the run. A successful write
// makes two requests, a GET to look for a duplicate key and a POST with the memory, and
// uploaded_payload reads the body of the last one. A refusal is a status of 1, one marked line on
// standard error and no POST.
const std::string NOT_LOGGED_IN = "Not logged in. Run `zelkor auth login` first.";

class MemoryAdd : public ::testing::Test
{
protected:
  void SetUp() override { home.write_settings("api_key: cli-key\nproject_id: 42\n"); }

  // Puts "memory add" before the arguments. Standard input is an empty text unless a test gives
  // its own.
  zelkor_precommit::foundation::ProcessResult run(std::vector<std::string> args,
                                                  std::optional<std::string> input = "")
  {
    args.insert(args.begin(), { "memory", "add" });
    return run_zelkor(std::move(args), home, server.base_url(), std::move(input));
  }

  // Looks at the latest request, so after several runs it shows the last write; that request must
  // be a POST.
  Json uploaded_payload() const
  {
    const auto requests = server.requests();
    EXPECT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "POST");
    return requests.empty() ? Json() : Json::parse(requests.back().body);
  }

  TempHome home;
  RecordingServer server;
};

} // namespace

TEST_F(MemoryAdd, WritesAndPrintsTheWriteResult)
{
  server.answer_post(201, R"({"id": 9, "key": "deploy-steps"})");
  // Options stand before, between and after the positional arguments, and the tag is given twice;
  // both tags must arrive in the order given.
  const auto result = run({ "--tag",
                            "ops",
                            "--tag",
                            "ci",
                            "Deploy Steps",
                            "Run make deploy.",
                            "--category",
                            "reference",
                            "--description",
                            "how we ship" });
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // Standard output is a single line of JSON for scripts to read: the key comes first, then the id
  // the service gave.
  EXPECT_EQ(result.out, "{\"key\":\"deploy-steps\",\"id\":9}\n");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/projects/42/memories");
  EXPECT_EQ(requests[1].authorization, "Bearer cli-key");
  // Compared as text, so the order of the fields counts. source_agent is null because this run's
  // environment names no agent.
  EXPECT_EQ(
    Json::parse(requests[1].body).dump(),
    R"({"key":"deploy-steps","content":"Run make deploy.","metadata":{"name":"Deploy Steps",)"
    R"("category":"reference","source_agent":null,"source_tool":"zelkor-cli","description":"how we ship",)"
    R"("tags":["ops","ci"]}})");
}

TEST_F(MemoryAdd, KeyFromTheEnvironmentWinsForTheRun)
{
  auto environment = home.environment(server.base_url());
  // The settings file still has its own key; the variable must win over it for the GET as well as
  // the POST.
  environment.emplace_back("ZELKOR_API_KEY", "ci-key");
  const auto result = run_zelkor({ "memory", "add", "n", "c" }, { .environment = environment });
  ASSERT_EQ(result.exit_status, 0) << result.err;
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.authorization, "Bearer ci-key");
  }
}

TEST_F(MemoryAdd, ContentComesFromStandardInputWhenMissingOrDash)
{
  // 3 << 20 is 3,145,728 bytes, far more than a pipe usually buffers, so the input has to be read
  // to its end and not in one piece.
  const std::string big(3 << 20, 'q');
  // The first run leaves CONTENT out, the second gives "-" for it; both must read standard input.
  for (const auto& args :
       { std::vector<std::string>{ "piped" }, std::vector<std::string>{ "piped", "-", "--force" } }) {
    SCOPED_TRACE(args.size());
    const auto result = run(args, big + "\nline two\n");
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The final line break is part of the content and must not be trimmed.
    EXPECT_EQ(uploaded_payload()["content"], big + "\nline two\n");
  }
}

TEST_F(MemoryAdd, AgentFromTheEnvironmentAndFixedToolAreStamped)
{
  auto environment = home.environment(server.base_url());
  // Setting AIDER_MODEL is enough for the agent to be recorded as "aider"; its value plays no part
  // in the expected metadata.
  environment.emplace_back("AIDER_MODEL", "some-model");
  const auto result = run_zelkor({ "memory", "add", "n", "c" }, { .environment = environment });
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const Json metadata = uploaded_payload()["metadata"];
  EXPECT_EQ(metadata["source_agent"], "aider");
  EXPECT_EQ(metadata["source_tool"], "zelkor-cli");
}

TEST_F(MemoryAdd, RefusalsEndWithStatusOneAndSendNothing)
{
  struct Case
  {
    const char* label;
    std::string settings;
    std::vector<std::string> args;
    std::string message; // the whole error line but for its mark
  };
  // The category is matched with its case, so "Project" is refused. The ids "." and ".." are
  // refused because as a path segment they would lead to another address.
  const std::vector<Case> cases = {
    { "no settings file", "", { "n", "c" }, NOT_LOGGED_IN },
    { "empty key", "api_key: ''\nproject_id: 42\n", { "n", "c" }, NOT_LOGGED_IN },
    { "case-different category",
      "api_key: k\nproject_id: 1\n",
      { "n", "c", "--category", "Project" },
      "Invalid category 'Project'. Must be one of: user, feedback, project, reference" },
    { "climbing project id",
      "api_key: k\nproject_id: 1\n",
      { "n", "c", "--project", ".." },
      "Invalid project id '..'." },
    { "dot project id", "api_key: k\n", { "n", "c", "--project", "." }, "Invalid project id '.'." },
    { "empty project option",
      "api_key: k\nproject_id: 1\n",
      { "n", "c", "--project", "" },
      "--project needs a project id, not an empty text." },
    { "name not UTF-8",
      "api_key: k\nproject_id: 1\n",
      { "bad\xFFname", "c" },
      "NAME is not valid UTF-8 text." },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp and the previous case leave a settings file behind; without this, the case with no
    // settings would run with theirs.
    std::filesystem::remove(home.path() / "config.yaml");
    if (!c.settings.empty()) {
      home.write_settings(c.settings);
    }
    const auto result = run(c.args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "✗ " + c.message + "\n");
  }
  // One server serves all the cases, so this covers each of them: a refusal comes before even the
  // duplicate check.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MemoryAdd, MissingProjectNamesTheOption)
{
  home.write_settings("api_key: k\n");
  const auto result = run({ "n", "c" });
  EXPECT_EQ(result.exit_status, 1);
  // The message must name the option that would supply the missing project.
  EXPECT_NE(result.err.find("--project"), std::string::npos) << result.err;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MemoryAdd, ProjectOptionWinsAndStaysOneSegment)
{
  // Sent as it is, the id would add segments to the path and ".." would climb out of one.
  const auto result = run({ "n", "c", "--project", "team/../x" });
  ASSERT_EQ(result.exit_status, 0) << result.err;
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.target.find("/api/projects/team"), 0u) << request.target;
    EXPECT_TRUE(request.target.ends_with("/memories")) << request.target;
    // Cuts out the project segment: "/api/projects/" is 14 characters and "/memories" is 9, 23
    // together. No slash may be left between them.
    EXPECT_EQ(request.target.substr(14, request.target.size() - 23).find('/'), std::string::npos)
      << request.target;
  }
}

TEST_F(MemoryAdd, DuplicateKeyIsTheComponentsMessage)
{
  // "Release Notes" gives the key release-notes, which the service already lists.
  server.answer_get(200, R"([{"key": "release-notes"}])");
  const auto result = run({ "Release Notes", "text" });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "✗ A memory with key 'release-notes' already exists. Overwrite it with force, or use a different "
            "name/key.\n");
  // The GET alone: a duplicate stops the command before it writes.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(MemoryAdd, ServiceErrorIsReportedWithoutTheKey)
{
  server.answer_post(500, R"({"detail": "database down"})");
  const auto result = run({ "n", "c" });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("✗ ")) << result.err;
  // The key went out with the request, so the report of its failure is a place where it could
  // leak.
  EXPECT_EQ(result.err.find("cli-key"), std::string::npos) << result.err;
}

TEST_F(MemoryAdd, AnyUnicodeNameIsWrittenUnchanged)
{
  const std::string name = "\u540D\u524D \u00DCber \u0130zmir \U0001F600";
  const auto result = run({ name, "c" });
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const Json payload = uploaded_payload();
  // The key keeps ASCII letters only, so Über leaves "ber". U+0130 lower-cases to "i" and a
  // combining dot, and the dot turns into the hyphen of "i-zmir". The name in the metadata stays
  // whole.
  EXPECT_EQ(payload["key"], "ber-i-zmir");
  EXPECT_EQ(payload["metadata"]["name"], name);
}

TEST_F(MemoryAdd, EmptyContentIsAWriteLikeAnyOther)
{
  // An empty CONTENT is accepted and uploaded as an empty text, not refused as a missing argument.
  const auto result = run({ "blank", "" });
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(uploaded_payload()["content"], "");
}

TEST_F(MemoryAdd, ContentOnStandardInputIsBounded)
{
  // 64 << 20 is 67,108,864 bytes, the limit itself; one byte more must be refused before any
  // request is made.
  const auto result = run({ "huge" }, std::string((64 << 20) + 1, 'h'));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "✗ The memory's content on standard input is larger than 64 MiB.\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MemoryAdd, TrailingSlashesOfTheServiceAddressAreDropped)
{
  // Joined as it stands, the address would give a target that begins with several slashes; both
  // requests must have the plain path.
  const auto result = run_zelkor({ "memory", "add", "n", "c" }, home, server.base_url() + "//", "");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.target, "/api/projects/42/memories");
  }
}
