// Files one read keeps for another on another thread: the bytes as read, waited for while they
// may still come, and never a file that was not read whole.

#include "agents/entire/find/kept_files.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

using zelkor_precommit::agents::entire::detail::kept_file_key;
using zelkor_precommit::agents::entire::detail::KeptFiles;

namespace {

// The bytes `files` gives of `key`, and whether it gave them whole.
std::pair<bool, std::string> streamed(KeptFiles& files, const std::string& key)
{
  std::string bytes;
  const bool whole = files.stream(key, [&](std::string_view piece) {
    bytes.append(piece);
    return true;
  });
  return { whole, bytes };
}

} // namespace

TEST(KeptFiles, StreamFollowsTheReadOnAnotherThread)
{
  const std::string key = kept_file_key("rev", "a/full.jsonl", true);
  EXPECT_NE(key, kept_file_key("rev", "a/full.jsonl", false));
  KeptFiles files;
  std::pair<bool, std::string> got;
  // Asked before the read is announced or begun: it waits for it.
  std::jthread reader([&] { got = streamed(files, key); });
  files.announce({ key });
  std::string expected;
  {
    KeptFiles::Keeper keeper = files.keep(key);
    for (int i = 0; i < 200; ++i) {
      const std::string piece = "line " + std::to_string(i) + "\n";
      keeper.add(piece);
      expected += piece;
      if (i % 50 == 0) {
        std::this_thread::yield();
      }
    }
    keeper.finish(true);
  }
  reader.join();
  EXPECT_EQ(got, std::pair(true, expected));
  // Read again, and a file that is not announced: not waited for.
  EXPECT_EQ(streamed(files, key), std::pair(true, expected));
  EXPECT_EQ(streamed(files, kept_file_key("rev", "other", true)), std::pair(false, std::string()));
  // A second read of the same file keeps nothing more.
  files.keep(key).add("more");
  EXPECT_EQ(streamed(files, key), std::pair(true, expected));
}

TEST(KeptFiles, NoFileThatWasNotKeptWhole)
{
  const std::string key = kept_file_key("rev", "t", false);
  struct Case
  {
    const char* name;
    std::function<void(KeptFiles&)> read;
  };
  const Case cases[] = {
    { "read in part", [&](KeptFiles& files) { files.keep(key).add("part"); } },
    { "git failed",
      [&](KeptFiles& files) {
        KeptFiles::Keeper keeper = files.keep(key);
        keeper.add("part");
        keeper.finish(false);
      } },
    { "larger than the bound",
      [&](KeptFiles& files) {
        KeptFiles::Keeper keeper = files.keep(key);
        keeper.add("0123456789");
        keeper.add("0123456789");
        keeper.finish(true);
      } },
    { "announced, never read", [](KeptFiles& files) { files.close(); } },
    { "released first",
      [&](KeptFiles& files) {
        files.release();
        KeptFiles::Keeper keeper = files.keep(key);
        keeper.add("all");
        keeper.finish(true);
      } },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptFiles files(16);
    files.announce({ key });
    bool whole = true;
    std::jthread reader([&] { whole = streamed(files, key).first; });
    c.read(files);
    reader.join();
    EXPECT_FALSE(whole);
  }
}
