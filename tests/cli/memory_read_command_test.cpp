// `zelkor memory list|show|search`, and the time bound of status and setup, through the real
// executable against the dev service holding what the real service may answer.

#include "foundation/text.hpp"
#include "host/json.hpp"
#include "support/dev_service.hpp"
#include "support/pty_process.hpp"
#include "support/zelkor_run.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_test::DevService;
using zelkor_test::lines_of;
using zelkor_test::TempHome;

namespace {

// Runs the built executable against a local service and compares exit status, standard output and
// standard error with texts worked out by hand from a small set of memories. The fixture writes
// the settings file first; a test then calls serve(), which stores the memories in a state file
// and starts the service on it, and after that run(), which reads the address from that service,
// so run() without serve() has nothing to point at. Tests that need a terminal or a time limit of
// their own start the program directly and skip run()'s check that the key is not printed.
const std::string KEY = "zk_read_secret";

// Builds one memory in the nested form the state file holds, with name, category and tags under
// "metadata". Without tags the member is an empty array, not absent.
Json memory(const std::string& key,
            const std::string& name,
            const std::string& category,
            const std::string& content,
            std::vector<std::string> tags = {},
            const char* updated_at = nullptr)
{
  Json m = { { "key", key },
             { "content", content },
             { "metadata", { { "name", name }, { "category", category }, { "tags", tags } } } };
  // A null time leaves the member out altogether instead of writing a null, which is how
  // release-process in sample() comes to be undated and so last in the list.
  if (updated_at != nullptr) {
    m["updated_at"] = updated_at;
  }
  m["extra"] = { { "anything", 1 } }; // members zelkor does not know stay as they were
  return m;
}

// The first word of each line: the keys of a list.
std::vector<std::string> first_words(const std::string& text)
{
  std::vector<std::string> words;
  for (const std::string& line : lines_of(text)) {
    // Search prints an indented excerpt under a hit; skipping lines that start with a blank leaves
    // one word for each memory there too.
    if (!line.starts_with(" ")) {
      // A line without a blank is taken whole, since find() then gives npos and substr() runs to
      // the end.
      words.push_back(line.substr(0, line.find(' ')));
    }
  }
  return words;
}

class MemoryRead : public ::testing::Test
{
protected:
  // Project 42 comes from the settings file, so a command without --project reads the same project
  // that serve() fills.
  void SetUp() override { home.write_settings("api_key: " + KEY + "\nproject_id: 42\n"); }

  // The service, holding `memories` for project 42, with `options`.
  void serve(const std::vector<Json>& memories, std::vector<std::string> options = {})
  {
    // The state is an object from project id to its memories. Project 7 has no entry, which is
    // what the tests of an empty project rely on.
    zelkor_test::write_text(home.path() / "state.json", Json{ { "42", memories } }.dump());
    options.insert(options.end(), { "--accept-key", KEY, "--state", (home.path() / "state.json").string() });
    // A second call replaces the running service with a new one, so an address taken before the
    // call no longer holds; read service->url() again after it.
    service = std::make_unique<DevService>(options);
  }

  zelkor_precommit::foundation::ProcessResult run(std::vector<std::string> args)
  {
    // The two checks cover each command run through here, failing ones included. They are EXPECT
    // and not ASSERT because a function that returns a value cannot use ASSERT.
    auto result = zelkor_test::run_zelkor(args, home, service->url());
    EXPECT_EQ(result.out.find(KEY), std::string::npos);
    EXPECT_EQ(result.err.find(KEY), std::string::npos);
    return result;
  }

  // The order here is not the order of any list: the newest memory stands last and one has no
  // time. "deploy" is in the key and name of deploy-steps but just in the content of build-tips
  // and release-process, which the ranking tests use. Changing a word, tag or time here changes
  // expected results in several tests.
  static std::vector<Json> sample()
  {
    return {
      memory("build-tips",
             "Build tips",
             "project",
             "Use ninja; deploy is not covered.",
             { "build" },
             "2026-03-01T10:00:00Z"),
      memory("deploy-steps",
             "Deploy steps",
             "reference",
             "Run make deploy after the tests pass.\nThen tag the release.",
             { "ops", "ci" },
             "2026-03-02T10:00:00+02:00"),
      memory("release-process",
             "Release process",
             "project",
             "Cut the release branch; deploy steps follow.",
             { "ops" }),
      memory("newest", "Newest", "user", "Fresh.", {}, "2026-04-01T00:00:00.5Z"),
    };
  }

  // Declared before the service so that it is destroyed after it: the folder with the state file
  // outlives the process started on it.
  TempHome home;
  std::unique_ptr<DevService> service;
};

} // namespace

TEST_F(MemoryRead, ListIsNewestFirstAndFiltered)
{
  serve(sample());
  struct Case
  {
    std::vector<std::string> args;
    std::vector<std::string> keys;
  };
  // Two --tag options must both hold: release-process has "ops" but not "ci", so it drops out of
  // the third case and comes back in the fourth.
  const std::vector<Case> cases = {
    // deploy-steps' time is 08:00 UTC, after build-tips' 10:00 of the day before.
    { {}, { "newest", "deploy-steps", "build-tips", "release-process" } },
    { { "--category", "project" }, { "build-tips", "release-process" } },
    { { "--tag", "ops", "--tag", "ci" }, { "deploy-steps" } },
    { { "--tag", "ops", "--verbose" }, { "deploy-steps", "release-process" } },
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = { "memory", "list" };
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Taken from the joined arguments, because the first case adds none and back() of an empty
    // vector is undefined; its trace reads "list".
    SCOPED_TRACE(args.back());
    const auto result = run(args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(first_words(result.out), c.keys) << result.out;
  }
  const auto lines = lines_of(run({ "memory", "list" }).out);
  ASSERT_EQ(lines.size(), 4u);
  // Columns are as wide as their longest entry plus two blanks: release-process has 15 characters,
  // so build-tips (10) gets 7 blanks, and project (7) gets 4 because reference has 9.
  EXPECT_EQ(lines[2], "build-tips       project    Build tips");

  // --json: the memories as the service gave them, times and unknown members included.
  const auto json = run({ "memory", "list", "--category", "reference", "--json" });
  ASSERT_EQ(json.exit_status, 0) << json.err;
  const Json listed = Json::parse(json.out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["extra"], Json({ { "anything", 1 } }));
  // The content of deploy-steps has a line break inside, so this also shows that JSON output keeps
  // it.
  EXPECT_EQ(listed[0]["content"], sample()[1]["content"]);
}

TEST_F(MemoryRead, BothAnswerFormsAndAnEmptyProject)
{
  // The same memories in the service's other answer form; the list must come out with the same
  // four entries.
  serve(sample(), { "--wrap-memories" });
  const auto wrapped = run({ "memory", "list" });
  ASSERT_EQ(wrapped.exit_status, 0) << wrapped.err;
  EXPECT_EQ(first_words(wrapped.out).size(), 4u);

  const auto empty = run({ "memory", "list", "--project", "7" });
  EXPECT_EQ(empty.exit_status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  // The hint goes to standard error and the status stays 0, so a script reading the output sees an
  // empty list and not a sentence.
  EXPECT_EQ(empty.err, "Project 7 holds no memories yet. `zelkor memory add` writes one.\n");
  // With --json an empty result is still a valid array, so a parser does not fail on empty input.
  EXPECT_EQ(run({ "memory", "list", "--project", "7", "--json" }).out, "[]\n");
  const auto none = run({ "memory", "list", "--category", "feedback" });
  EXPECT_EQ(none.exit_status, 0);
  // The wording differs from that of an empty project: here memories exist, but none has the
  // category.
  EXPECT_EQ(none.err, "No memory of project 42 matches the filter. `zelkor memory add` writes one.\n");
}

TEST_F(MemoryRead, ShowGivesTheContentOrNamesTheNearestKeys)
{
  serve(sample());
  const auto piped = run({ "memory", "show", "deploy-steps" });
  ASSERT_EQ(piped.exit_status, 0) << piped.err;
  // The stored content has no line end of its own; show adds one. No header with name or time
  // appears in captured output, unlike on the terminal tested below.
  EXPECT_EQ(piped.out, "Run make deploy after the tests pass.\nThen tag the release.\n");

  const auto json = run({ "memory", "show", "deploy-steps", "--json" });
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(Json::parse(json.out)["metadata"]["tags"], Json::array({ "ops", "ci" }));

  // The start of a key is not accepted in place of the key, even where a single key begins with
  // it. Three of the four keys are suggested and release-process is left out.
  const auto unknown = run({ "memory", "show", "deploy" });
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "✗ No memory with key 'deploy'; the nearest: deploy-steps, newest, build-tips.\n");
}

TEST_F(MemoryRead, OddMembersAndControlCharactersOnATerminal)
{
  std::vector<Json> memories = sample();
  // A number as key, an array as content and a text where an object belongs: one such memory must
  // not stop the others from being listed.
  memories.push_back(Json::parse(R"({"key": 7, "content": ["not", "text"], "metadata": "none"})"));
  memories.push_back(Json::parse(R"({"content": "no key at all"})"));
  // Holds ESC, BEL, a tab and U+009B, the one-character form of ESC [. The literal is split after
  // \x9b because a hex escape would take the following "31" as more digits.
  memories.push_back(memory("escape",
                            "Bad \x1b[2J name",
                            "project",
                            "line one \x1b]0;owned\x07\n\ttabbed \xc2\x9b"
                            "31m end",
                            {},
                            "2027-01-01T00:00:00Z"));
  serve(memories);
  const auto list = run({ "memory", "list" });
  ASSERT_EQ(list.exit_status, 0) << list.err;
  // Seven lines: the four samples and the three odd ones, the memory without a key among them.
  EXPECT_EQ(lines_of(list.out).size(), memories.size());
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
  EXPECT_NE(list.out.find("Bad ?[2J name"), std::string::npos) << list.out;
  // The argument is text but the stored key is the number 7, so they are matched by their text
  // form. Content that is not text is printed as compact JSON.
  EXPECT_EQ(run({ "memory", "show", "7" }).out, "[\"not\",\"text\"]\n");

  auto environment = home.environment(service->url());
  // A pseudo-terminal makes show print its header before the content, and there control characters
  // would act on the screen.
  zelkor_test::PtyProcess show({ zelkor_test::zelkor_executable().string(), "memory", "show", "escape" },
                               environment);
  ASSERT_EQ(show.wait(), 0) << show.output();
  const std::string shown = show.output();
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
  EXPECT_NE(shown.find("name:        Bad ?[2J name\n"), std::string::npos) << shown;
  // ESC, BEL and U+009B each become one "?", the last although it takes two bytes in UTF-8. The
  // tab becomes four blanks and the line break stays.
  EXPECT_NE(shown.find("updated:     2027-01-01T00:00:00Z\n\nline one ?]0;owned?\n    tabbed ?31m end\n"),
            std::string::npos)
    << shown;
}

TEST_F(MemoryRead, SearchRanksAndShowsTheWordsInContext)
{
  serve(sample());
  struct Case
  {
    std::vector<std::string> args;
    std::vector<std::string> keys;
  };
  // Quotes inside an argument are not searched for, so both phrase forms find the same keys. Case
  // is ignored, and --limit 1 keeps the first of the three ranked hits. In the last case "ops"
  // matches through the tags, as no key, name or content holds it.
  const std::vector<Case> cases = {
    { { "deploy" }, { "deploy-steps", "build-tips", "release-process" } },
    // One argument with a blank is a phrase; "deploy is" does not hold it.
    { { "deploy steps" }, { "deploy-steps", "release-process" } },
    { { "\"deploy steps\"" }, { "deploy-steps", "release-process" } },
    { { "deploy", "--category", "project" }, { "build-tips", "release-process" } },
    { { "DEPLOY", "--limit", "1" }, { "deploy-steps" } },
    { { "ops", "release" }, { "release-process", "deploy-steps" } },
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = { "memory", "search" };
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    const auto result = run(args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(first_words(result.out), c.keys) << result.out;
    // The second run, with --json, must give the same keys in the same order as the text form.
    args.push_back("--json");
    std::vector<std::string> json_keys;
    for (const Json& hit : Json::parse(run(args).out)) {
      json_keys.push_back(hit["key"]);
    }
    EXPECT_EQ(json_keys, c.keys);
  }
  const auto lines = lines_of(run({ "memory", "search", "tag" }).out);
  // The excerpt is one line: the line break before "Then" is shown as a blank, and the "…" stands
  // for the "Run" cut off at the start.
  EXPECT_EQ(lines,
            (std::vector<std::string>{ "deploy-steps  reference  Deploy steps",
                                       "    …make deploy after the tests pass. Then tag the release." }));

  const auto nothing = run({ "memory", "search", "kubernetes" });
  EXPECT_EQ(nothing.exit_status, 0);
  EXPECT_EQ(nothing.err, "No memory of project 42 matches kubernetes.\n");
  // The first "--" ends the options, so the second is the search text itself, which holds no word.
  // That is an error, unlike a search that finds nothing.
  const auto no_words = run({ "memory", "search", "--", "--" });
  EXPECT_EQ(no_words.exit_status, 1);
  EXPECT_EQ(no_words.err, "✗ TEXT holds no word to search for.\n");
}

TEST_F(MemoryRead, AnswerOfFiveThousandMemories)
{
  std::vector<Json> memories;
  for (int i = 0; i < 5000; ++i) {
    // About 10 MB of content in all. No other number below 5000 starts with 4321, so the search
    // further down can have just one hit.
    memories.push_back(memory("m" + std::to_string(i),
                              "Memory " + std::to_string(i),
                              "project",
                              std::string(2000, 'a' + i % 26) + " word" + std::to_string(i)));
  }
  serve(memories);
  const auto list = run({ "memory", "list" });
  ASSERT_EQ(list.exit_status, 0) << list.err;
  EXPECT_EQ(lines_of(list.out).size(), 5000u);
  const auto search = run({ "memory", "search", "word4321", "--json" });
  ASSERT_EQ(search.exit_status, 0) << search.err;
  const Json hits = Json::parse(search.out);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["key"], "m4321");
}

TEST_F(MemoryRead, ServiceFailuresAreOneLine)
{
  struct Case
  {
    std::vector<std::string> options;
    std::string cause; // after "Failed fetching memories: "
  };
  // URL stands for the address, which is known only once the service of that case has started; it
  // is filled in below.
  for (const Case& c :
       std::vector<Case>{ { { "--fail-memories", "not-json" }, "the reply from URL is not JSON (HTTP 200)" },
                          { { "--fail-memories", "401" }, "HTTP 401 from URL: Invalid API key" } }) {
    SCOPED_TRACE(c.options[1]);
    serve(sample(), c.options);
    const std::string url = service->url() + "/api/projects/42/memories";
    const std::string cause = zelkor_precommit::foundation::replace_all(c.cause, "URL", url);
    // All three commands fetch the memories first, so `show x` must report the failed fetch and
    // not an unknown key.
    for (const std::vector<std::string>& args : { std::vector<std::string>{ "memory", "list" },
                                                  std::vector<std::string>{ "memory", "show", "x" },
                                                  std::vector<std::string>{ "memory", "search", "x" } }) {
      const auto result = run(args);
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "✗ Failed fetching memories: " + cause + "\n");
    }
  }
}

TEST_F(MemoryRead, HangingServiceCostsSecondsInStatusAndSetup)
{
  serve(sample(), { "--hang", "60" });
  auto environment = home.environment(service->url());
  // The environment is captured by reference, so the time-out added further down reaches the last
  // call. The 40 s limit ends a run that would hang, well above the 20 s the checks allow.
  const auto timed = [&](std::vector<std::string> args) {
    const auto start = std::chrono::steady_clock::now();
    auto result =
      zelkor_test::run_zelkor(args, { .environment = environment, .timeout = std::chrono::seconds(40) });
    return std::pair(result, std::chrono::steady_clock::now() - start);
  };
  // The bound is 5 s in all; far less than the 10 s connect and 30 s request time-outs.
  const auto [status, status_time] = timed({ "status" });
  EXPECT_EQ(status.exit_status, 1);
  EXPECT_LT(status_time, std::chrono::seconds(20));
  EXPECT_NE(status.out.find("✗ Service: " + service->url()), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("does not answer: Failed verifying the API key: timed out after "),
            std::string::npos)
    << status.out;

  const auto [setup, setup_time] = timed({ "setup", "42" });
  EXPECT_EQ(setup.exit_status, 1);
  EXPECT_LT(setup_time, std::chrono::seconds(20));
  EXPECT_NE(setup.err.find("✗ Project 42 does not answer: Failed fetching memories: timed out after "),
            std::string::npos)
    << setup.err;

  // 1000 ms replaces the usual request time-out, and the message gives it back as "1 s".
  environment.emplace_back("ZELKOR_TEST_HTTP_TIMEOUT_MS", "1000");
  const auto [list, list_time] = timed({ "memory", "list" });
  EXPECT_EQ(list.exit_status, 1);
  EXPECT_NE(list.err.find("Failed fetching memories: timed out after 1 s"), std::string::npos) << list.err;
}

TEST_F(MemoryRead, VerboseAfterAnyCommand)
{
  serve(sample());
  // Each argument list is copied, as the body appends to it and the elements of an initializer
  // list are const.
  for (std::vector<std::string> args : { std::vector<std::string>{ "memory", "show", "newest" },
                                         std::vector<std::string>{ "memory", "list", "--json" },
                                         std::vector<std::string>{ "status" },
                                         std::vector<std::string>{ "completion", "bash" } }) {
    SCOPED_TRACE(args[0]);
    const auto plain = run(args);
    args.push_back("--verbose");
    const auto verbose = run(args);
    // Compared with the plain run and not with 0: the point is that the option changes neither
    // status nor output, whatever the command gives.
    EXPECT_EQ(verbose.exit_status, plain.exit_status) << verbose.err;
    EXPECT_EQ(verbose.out, plain.out);
    // A command that did not know the option would name it in its error.
    EXPECT_EQ(verbose.err.find("verbose"), std::string::npos) << verbose.err;
  }
}
