// The real zelkor loads libcurl, through libzelkor_http, only once a command sends a request: the
// dynamic loader's trace of each run tells which objects its process initialised.

#include "host/json.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/recording_server.hpp"
#include "support/zelkor_run.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zelkor_test::CheckpointRepo;
using zelkor_test::RecordingServer;
using zelkor_test::TempDir;
using zelkor_test::TempHome;

namespace {

// The opening of an MCP session: the initialize request with id 1 and the notification that
// follows it, each ended by a newline because messages are sent one per line. The cases below
// append their own request with id 2.
const std::string MCP_START =
  R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
  "\n"
  R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
  "\n";

struct Case
{
  std::vector<std::string> args;
  std::string input;
  // The cases that send nothing leave this at 0; the first test checks the server's total instead
  // of reading it.
  std::size_t requests = 0; // what the run sends to the service
};

// Fixture that runs zelkor under the loader's trace. Its settings hold a key and a project id, so
// a command that sends no request does so because it has no need to, not because it was refused
// for a missing login.
class HttpLibraryLoading : public ::testing::Test
{
protected:
  void SetUp() override
  {
    home.write_settings("api_key: load-key\nproject_id: 5\n");
    // The paths hold the id abcdef split after its second character, the same id that is passed to
    // commit_with_checkpoint below, so the two have to change together.
    m_repo.set_checkpoints({ { "ab/cdef/0/metadata.json",
                               R"({"session_id": "sess-1", "model": "claude-opus", "cli_version": "0.4.2",)"
                               R"( "token_usage": {"input_tokens": 12, "output_tokens": 34}})" },
                             { "ab/cdef/0/full.jsonl",
                               R"({"type":"tool_use","name":"Read","input":{}})"
                               "\n" } });
    m_repo.commit_with_checkpoint("abcdef");
    // The files differ in the value of "a" (1 and 2), so `state diff` has a change to report; the
    // run must still exit with 0.
    zelkor_test::write_text(m_files.path() / "old.json", R"({"rules": {"a": 1}})");
    zelkor_test::write_text(m_files.path() / "new.json", R"({"rules": {"a": 2}})");
  }

  std::string repo() const { return m_repo.root().string(); }
  std::string file(const std::string& name) const { return (m_files.path() / name).string(); }

  // Runs zelkor for `c` with the loader traced; returns the paths of the objects initialised in
  // zelkor's own process, not in the git it starts.
  std::vector<std::string> initialised(const Case& c)
  {
    // A new directory for each run keeps the traces of earlier runs out of the search below.
    const TempDir traces;
    zelkor_test::Environment environment = home.environment(server.base_url());
    // With LD_DEBUG=libs glibc's loader reports each object it initialises. LD_DEBUG_OUTPUT sends
    // that to a file with the process id added to its name, so zelkor and each git it starts write
    // separate traces and standard error stays free of them.
    environment.emplace_back("LD_DEBUG", "libs");
    environment.emplace_back("LD_DEBUG_OUTPUT", (traces.path() / "trace").string());
    const auto result = zelkor_test::run_zelkor(
      c.args,
      { .environment = std::move(environment), .stdin_data = c.input, .timeout = std::chrono::seconds(30) });
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The order of directory entries is unspecified, so each trace is read in full until one
    // proves to be zelkor's.
    for (const auto& entry : fs::directory_iterator(traces.path())) {
      std::vector<std::string> objects;
      bool is_zelkor = false;
      std::istringstream trace(zelkor_test::read_text(entry.path()));
      for (std::string line; std::getline(trace, line);) {
        // The path is what follows the marker: "calling init: /x/libcurl.so.4" gives
        // "/x/libcurl.so.4".
        const std::string marker = "calling init: ";
        if (const auto at = line.find(marker); at != std::string::npos) {
          objects.push_back(line.substr(at + marker.size()));
          // zelkor's process is told from git's by its host library.
          is_zelkor = is_zelkor || fs::path(objects.back()).filename() == "libzelkor_host.so";
        }
      }
      if (is_zelkor) {
        return objects;
      }
    }
    // The failure must be recorded here: an empty list alone would satisfy the checks that a
    // library was not loaded.
    ADD_FAILURE() << "no trace of zelkor's process";
    return {};
  }

  TempHome home;
  RecordingServer server;

private:
  CheckpointRepo m_repo;
  TempDir m_files;
};

// Compares the start of the file name only, so "libcurl.so" also finds "libcurl.so.4", and a
// directory of that name does not count.
bool names(const std::vector<std::string>& objects, const std::string& library)
{
  for (const std::string& object : objects) {
    if (fs::path(object).filename().string().rfind(library, 0) == 0) {
      return true;
    }
  }
  return false;
}

} // namespace

TEST_F(HttpLibraryLoading, CommandsThatSendNothingNeverLoadIt)
{
  const std::vector<Case> cases = {
    { { "--version" }, "" },
    { { "--help" }, "" },
    { { "help", "auth", "login" }, "" },
    { { "completion", "bash" }, "" },
    { { "telemetry", "HEAD", "--repo", repo(), "--json" }, "" },
    { { "session-id", "HEAD", "--repo", repo() }, "" },
    { { "report", "--repo", repo(), "--json" }, "" },
    { { "state", "diff", file("old.json"), file("new.json") }, "" },
    { { "mcp" },
      MCP_START + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                  "\n" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto objects = initialised(c);
    EXPECT_FALSE(names(objects, "libzelkor_http.so"));
    EXPECT_FALSE(names(objects, "libcurl.so"));
  }
  // The server is shared by all the runs above, so this one check covers them together.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpLibraryLoading, ARequestLoadsItFromBesideTheHostLibrary)
{
  const zelkor_precommit::Json add = {
    { "jsonrpc", "2.0" },
    { "id", 2 },
    { "method", "tools/call" },
    { "params", { { "name", "add_memory" }, { "arguments", { { "name", "note" }, { "content", "text" } } } } }
  };
  // memory add and add_memory: the duplicate check and the upload; setup: the project check.
  const std::vector<Case> cases = {
    { { "memory", "add", "note", "text" }, "", 2 },
    { { "mcp" }, MCP_START + add.dump() + "\n", 2 },
    { { "setup", "5" }, "", 1 },
  };
  // The path keeps its "..", while the loader may spell the same place otherwise; that is why the
  // file is compared with fs::equivalent below and not by its text.
  const fs::path library = fs::path(ZELKOR_BIN_DIR) / ".." / "lib" / "libzelkor_http.so";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // Requests add up over the cases, so each is counted from where the last ended: 2, then 4,
    // then 5.
    const std::size_t before = server.requests().size();
    const auto objects = initialised(c);
    EXPECT_TRUE(names(objects, "libcurl.so"));
    const auto loaded = std::find_if(objects.begin(), objects.end(), [&](const std::string& object) {
      return fs::path(object).filename() == library.filename();
    });
    // Has to stop the test, since the next line dereferences the iterator.
    ASSERT_NE(loaded, objects.end());
    EXPECT_TRUE(fs::equivalent(*loaded, library)) << *loaded;
    EXPECT_EQ(server.requests().size(), before + c.requests);
  }
}
