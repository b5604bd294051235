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
  // Handed on once; a file that is not announced is not waited for.
  EXPECT_FALSE(streamed(files, key).first);
  EXPECT_EQ(streamed(files, kept_file_key("rev", "other", true)), std::pair(false, std::string()));
}

// Pieces that fill the blocks unevenly: every byte in order, none twice.
TEST(KeptFiles, LargeFileAcrossBlocks)
{
  const std::string key = kept_file_key("rev", "big", true);
  KeptFiles files;
  files.announce({ key });
  std::size_t bytes = 0;
  std::size_t mismatches = 0;
  bool whole = false;
  std::jthread reader([&] {
    whole = files.stream(key, [&](std::string_view piece) {
      for (const char c : piece) {
        mismatches += c == static_cast<char>('a' + bytes++ % 26) ? 0 : 1;
      }
      return true;
    });
  });
  {
    KeptFiles::Keeper keeper = files.keep(key);
    std::string piece(100000, '\0');
    for (std::size_t at = 0; at < 105 * piece.size(); at += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); ++i) {
        piece[i] = static_cast<char>('a' + (at + i) % 26);
      }
      keeper.add(piece);
    }
    keeper.finish(true);
  }
  reader.join();
  EXPECT_TRUE(whole);
  EXPECT_EQ(bytes, 105u * 100000);
  EXPECT_EQ(mismatches, 0u);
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
