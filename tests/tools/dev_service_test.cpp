// The local service that the login and memory tests run against, driven through the real client.
#include "host/protocol/http_client.hpp"
#include "support/dev_service.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace http = zelkor_precommit::protocol::http_client;
using zelkor_precommit::Json;
using zelkor_test::DevService;

namespace {

} // namespace

TEST(DevService, MemoriesAreUpsertedByKeyAndRecorded)
{
  DevService service({ "--accept-key", "zk_test" });
  const Json first{ { "key", "style" },
                    { "content", "tabs" },
                    { "metadata", { { "category", "convention" } } } };
  // The first argument is the project id, which ends up in the request path as
  // /api/projects/7/memories.
  const Json stored = http::upload_memory(Json(7), "zk_test", service.url(), first);
  EXPECT_EQ(stored["key"], "style");
  EXPECT_EQ(stored["content"], "tabs");
  EXPECT_EQ(stored["id"], 1);
  // The same key in the same project replaces the content and keeps id 1, so the list below has
  // two entries after three uploads.
  const Json second{ { "key", "style" }, { "content", "spaces" }, { "metadata", Json::object() } };
  EXPECT_EQ(http::upload_memory(Json(7), "zk_test", service.url(), second)["id"], 1);
  http::upload_memory(
    Json(7), "zk_test", service.url(), Json{ { "key", "other" }, { "content", "x" }, { "metadata", {} } });

  const auto memories = http::fetch_memories(Json(7), "zk_test", service.url());
  ASSERT_EQ(memories.size(), 2u);
  EXPECT_EQ(memories[0]["content"], "spaces");
  EXPECT_EQ(memories[1]["key"], "other");
  // Another project sees none of these memories. This fetch still counts as a request.
  EXPECT_TRUE(http::fetch_memories(Json("elsewhere"), "zk_test", service.url()).empty());

  const Json requests = service.requests();
  // Three uploads, then two fetches: 0 to 2 are POST, 3 and 4 are GET.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/api/projects/7/memories");
  // The body was recorded as text, so it is parsed first and spacing cannot affect the comparison.
  EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>()), first);
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer zk_test");
  // rfind from position 0 can match only at the start, which makes this a prefix check that leaves
  // the version open.
  EXPECT_EQ(requests[0]["headers"]["User-Agent"].get<std::string>().rfind("zelkor-cli/", 0), 0u);
  EXPECT_EQ(requests[3]["method"], "GET");
}

TEST(DevService, KeysAreChecked)
{
  DevService service({ "--accept-key", "zk_test" });
  EXPECT_EQ(http::verify_api_key("zk_test", service.url()), std::make_pair(true, std::string()));
  EXPECT_EQ(http::verify_api_key("zk_other", service.url()),
            std::make_pair(false, std::string("Invalid API key")));
  // verify_api_key reports a refused key in its result, while fetch_memories throws, with the
  // status, the URL and the service's reason in the message.
  EXPECT_THROW_MSG(http::fetch_memories(Json(1), "zk_other", service.url()),
                   http::ApiError,
                   "Failed fetching memories: HTTP 401 from " + service.url() +
                     "/api/projects/1/memories: Invalid API key");
  // The key is the accepted one here, so the different message shows that the refusal comes from
  // the flag and not from a mismatch.
  DevService refusing({ "--accept-key", "zk_test", "--reject-verify" });
  EXPECT_EQ(http::verify_api_key("zk_test", refusing.url()),
            std::make_pair(false, std::string("API key revoked")));
}

TEST(DevService, StateFileKeepsMemoriesAcrossRuns)
{
  zelkor_test::TempDir dir;
  const std::string state = (dir.path() / "state.json").string();
  {
    // The inner scope ends the first service before the second starts, so the memory can reach the
    // second only through the state file. The folder is declared first and outlives both. The
    // slash in "p/q" must also survive the trip through the URL.
    DevService service({ "--accept-key", "k1234", "--state", state });
    http::upload_memory(
      Json("p/q"), "k1234", service.url(), Json{ { "key", "a" }, { "content", "b" }, { "metadata", {} } });
  }
  DevService service({ "--accept-key", "k1234", "--state", state, "--wrap-memories" });
  const auto memories = http::fetch_memories(Json("p/q"), "k1234", service.url());
  ASSERT_EQ(memories.size(), 1u);
  EXPECT_EQ(memories[0]["key"], "a");
  EXPECT_EQ(memories[0]["project_id"], "p/q");
}
