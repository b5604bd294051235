// The read tools of `zelkor mcp` (list_memories, search_memories, get_memory) through the real
// executable against the dev service.

#include "host/json.hpp"
#include "support/dev_service.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_test::DevService;
using zelkor_test::TempHome;

namespace {

// Tests the read tools on a fixed set of 45 memories that a development service serves from a
// state file. SetUp writes the settings and the state, then starts the service with the same key
// and project. result_of wraps one tool call in session, which runs a fresh `zelkor mcp` process
// and drops the handshake's response after keeping it in `initialize`. The expected counts and
// orders in the tests follow from the remainders by which SetUp hands out contents, categories and
// tags.
const std::string MCP_KEY = "zk_mcp_read_secret";

class McpReadTools : public ::testing::Test
{
protected:
  void SetUp() override
  {
    home.write_settings("api_key: " + MCP_KEY + "\nproject_id: 42\n");
    for (int i = 0; i < 45; ++i) {
      const std::string n = std::to_string(i);
      // Multiples of 9 mention the pipeline (0, 9, 18, 27, 36), multiples of 3 are references and
      // multiples of 5 have the tag ci. The index is also the second of created_at, padded to two
      // digits, so note-44 is the newest.
      memories.push_back(
        { { "key", "note-" + n },
          { "content", "Body of note " + n + (i % 9 == 0 ? " about the deploy pipeline" : "") },
          { "metadata",
            { { "name", "Note " + n },
              { "category", i % 3 == 0 ? "reference" : "project" },
              { "tags", i % 5 == 0 ? Json::array({ "ci" }) : Json::array() } } },
          { "created_at", "2026-01-01T00:00:" + std::string(i < 10 ? "0" : "") + n + "Z" } });
    }
    // The state is keyed by project id, which must be the project_id in the settings. The file is
    // written before the service that gets its path is started.
    zelkor_test::write_text(home.path() / "state.json", Json{ { "42", memories } }.dump());
    service = std::make_unique<DevService>(
      std::vector<std::string>{ "--accept-key", MCP_KEY, "--state", (home.path() / "state.json").string() });
  }

  // Responses to `requests` after initialize, one per request.
  std::vector<Json> session(const std::vector<Json>& requests, const std::string& url = "")
  {
    // No initialized notification follows, so every line sent is a request and gets a response.
    std::string input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n";
    for (const Json& request : requests) {
      input += request.dump() + "\n";
    }
    // An empty url stands for the fixture's own service; a test passes another to reach a service
    // that is down.
    const auto result = zelkor_test::run_zelkor({ "mcp" }, home, url.empty() ? service->url() : url, input);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Checked in every session, failing ones included: the key must not show up in either output
    // stream.
    EXPECT_EQ(result.out.find(MCP_KEY), std::string::npos);
    EXPECT_EQ(result.err.find(MCP_KEY), std::string::npos);
    std::vector<Json> responses;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
      responses.push_back(Json::parse(line));
    }
    EXPECT_EQ(responses.size(), requests.size() + 1);
    // Kept because it carries the server's instructions, which one test reads after its session.
    initialize = responses.empty() ? Json() : responses.front();
    if (!responses.empty()) {
      responses.erase(responses.begin());
    }
    return responses;
  }

  static Json call(const std::string& tool, const Json& arguments, int id = 1)
  {
    return { { "jsonrpc", "2.0" },
             { "id", id },
             { "method", "tools/call" },
             { "params", { { "name", tool }, { "arguments", arguments } } } };
  }

  // The result of one tool call.
  Json result_of(const std::string& tool, const Json& arguments, const std::string& url = "")
  {
    const auto responses = session({ call(tool, arguments) }, url);
    // A null Json stands in when there is no response; session has then already recorded a
    // failure.
    return responses.empty() ? Json() : responses[0]["result"];
  }

  TempHome home;
  std::vector<Json> memories;
  std::unique_ptr<DevService> service;
  Json initialize;
};

} // namespace

TEST_F(McpReadTools, FourToolsTheReadOnesAnnotatedAndInstructions)
{
  const auto responses = session({ { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "tools/list" } } });
  ASSERT_EQ(responses.size(), 1u);
  std::vector<std::string> names;
  for (const Json& tool : responses[0]["result"]["tools"]) {
    names.push_back(tool["name"]);
    // A tool without the annotation counts as not read-only, so add_memory may leave it out, while
    // the other tools must set it to true.
    EXPECT_EQ(tool.value("/annotations/readOnlyHint"_json_pointer, false), tool["name"] != "add_memory");
    EXPECT_FALSE(tool["description"].get<std::string>().empty());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{ "add_memory", "list_memories", "search_memories", "get_memory" }));
  const std::string instructions = initialize["result"]["instructions"];
  // The instructions have to mention each tool by its name, so a renamed tool must be changed
  // there too.
  for (const std::string& name : names) {
    EXPECT_NE(instructions.find(name), std::string::npos) << name;
  }
}

TEST_F(McpReadTools, PagesThroughEveryMemoryByCursor)
{
  std::vector<std::string> keys;
  Json arguments = Json::object();
  int pages = 0;
  for (;;) {
    // Each round is a process of its own, so a cursor must hold all that is needed to go on;
    // nothing can be remembered between pages.
    const Json result = result_of("list_memories", arguments);
    ASSERT_EQ(result["isError"], false) << result.dump();
    const Json& page = result["structuredContent"];
    // The total is that of all matches and stays 45 on every page, however few items the page
    // holds.
    EXPECT_EQ(page["total"], 45);
    EXPECT_LE(page["memories"].size(), 20u);
    for (const Json& item : page["memories"]) {
      keys.push_back(item["key"]);
      EXPECT_TRUE(item["preview"].get<std::string>().starts_with("Body of note"));
    }
    ++pages;
    if (!page.contains("next_cursor")) {
      break;
    }
    arguments["cursor"] = page["next_cursor"];
    // Ends the test if the cursors never run out, where the loop would otherwise go on for ever.
    ASSERT_LT(pages, 10);
  }
  // 45 memories at no more than 20 a page: 20, 20 and 5.
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(keys.size(), 45u);
  // A set drops repeated keys, so 45 here means that no memory came twice, and none was skipped.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 45u);
  EXPECT_EQ(keys.front(), "note-44"); // newest first

  // Both filters together leave the multiples of 15. Newest first that is 30, 15, 0, so a limit of
  // 2 gives the first two and a cursor for the last.
  const Json filtered =
    result_of("list_memories", { { "category", "reference" }, { "tag", "ci" }, { "limit", 2 } });
  const Json& page = filtered["structuredContent"];
  EXPECT_EQ(page["total"], 3); // 0, 15, 30
  ASSERT_EQ(page["memories"].size(), 2u);
  EXPECT_EQ(page["memories"][0]["key"], "note-30");
  EXPECT_TRUE(page.contains("next_cursor"));
}

TEST_F(McpReadTools, SearchAndGet)
{
  // Five memories hold both words; three are returned and `more` counts the other two.
  const Json found = result_of("search_memories", { { "query", "deploy pipeline" }, { "limit", 3 } });
  ASSERT_EQ(found["isError"], false) << found.dump();
  const Json& results = found["structuredContent"]["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(found["structuredContent"]["more"], 2); // 0, 9, 18, 27, 36
  // Equal scores: by key.
  EXPECT_EQ(results[0]["key"], "note-0");
  // Keys are ordered as text, not as numbers, so note-18 comes before note-9.
  EXPECT_EQ(results[1]["key"], "note-18");
  EXPECT_EQ(results[0]["context"], "Body of note 0 about the deploy pipeline");

  const Json got = result_of("get_memory", { { "key", "note-27" } });
  ASSERT_EQ(got["isError"], false) << got.dump();
  EXPECT_EQ(got["structuredContent"]["key"], "note-27");
  // Unlike the list's preview, get_memory must return the stored fields unchanged, so they are
  // compared with the data SetUp wrote.
  EXPECT_EQ(got["structuredContent"]["created_at"], memories[27]["created_at"]);
  EXPECT_EQ(got["structuredContent"]["content"], memories[27]["content"]);
  EXPECT_EQ(got["structuredContent"]["metadata"], memories[27]["metadata"]);
}

TEST_F(McpReadTools, FailuresAreToolErrorsOfOneSentence)
{
  struct Case
  {
    const char* label;
    std::string tool;
    Json arguments;
    std::string message;
  };
  // The keys end at note-44, which makes note-100 unknown. The query of two blanks is present but
  // holds no word, which is a different error from a missing argument.
  const std::vector<Case> cases = {
    { "unknown key",
      "get_memory",
      { { "key", "note-100" } },
      "No memory with key 'note-100'; the nearest: note-10, note-0, note-1." },
    { "malformed cursor",
      "list_memories",
      { { "cursor", "not-a-cursor" } },
      "The cursor is not one that list_memories gave; call list_memories without a cursor to start again." },
    { "limit", "list_memories", { { "limit", 500 } }, "Argument 'limit' must be an integer from 1 to 20." },
    { "no query", "search_memories", { { "query", "  " } }, "Argument 'query' holds no word to search for." },
    { "no key argument", "get_memory", Json::object(), "Missing required argument 'key'." },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Json result = result_of(c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"], c.message);
  }

  // The service gone: still a tool result, naming the step.
  DevService gone;
  const std::string url = gone.url();
  gone.stop();
  const Json down = result_of("search_memories", { { "query", "x" } }, url);
  EXPECT_EQ(down["isError"], true);
  EXPECT_TRUE(down["content"][0]["text"].get<std::string>().starts_with(
    "Failed fetching memories: connection refused by " + url))
    << down.dump();

  // First a project without a key, then a key without a project: each missing setting has its own
  // message, and both come back as tool results.
  home.write_settings("project_id: 42\n");
  EXPECT_EQ(result_of("list_memories", Json::object())["content"][0]["text"],
            "Not logged in. Run `zelkor auth login` first.");
  home.write_settings("api_key: " + MCP_KEY + "\n");
  EXPECT_TRUE(
    result_of("get_memory", { { "key", "k" } })["content"][0]["text"].get<std::string>().starts_with(
      "No project selected."));
}
