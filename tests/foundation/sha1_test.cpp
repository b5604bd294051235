/*
 * Compares the SHA-1 class with published digests and with the ids that an installed git computes,
 * so the second test needs git on the path. Both go through one helper that feeds the text in
 * pieces, and both run each input through the `best` and the `portable` code, which have to agree.
 */
#include "foundation/process.hpp"
#include "foundation/sha1.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace foundation = zelkor_precommit::foundation;

namespace {

using Code = foundation::Sha1::Code;

// With the default piece, substr takes the whole text and `at` then jumps to npos, ending the loop
// after one update. Empty text makes no update at all, so the digest of an untouched object is
// tested too.
std::string digest(std::string_view bytes, Code code, std::size_t piece = std::string_view::npos)
{
  foundation::Sha1 sha(code);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    sha.update(bytes.substr(at, piece));
  }
  return sha.hex_digest();
}

} // namespace

TEST(Sha1, KnownVectorsWithEitherCode)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
    { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
    { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
    { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
      "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
    { std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
  };
  for (const auto& [text, expected] : cases) {
    for (const Code code : { Code::best, Code::portable }) {
      EXPECT_EQ(digest(text, code), expected) << text.size() << " bytes";
    }
  }
}

// Messages of every length around the block and padding edges, fed in uneven pieces, hash as
// git names them as blobs.
TEST(Sha1, MatchesGitBlobIdsWhateverThePieces)
{
  // The fixed seed gives the same bodies on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // What is hashed includes the blob header: a body of 56 bytes has 8 in front ("blob 56" and a
  // NUL), which fills one 64-byte block exactly, while 55 stays one byte short.
  for (const std::size_t size : { 0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 70001 }) {
    std::string body(size, '\0');
    for (char& c : body) {
      c = static_cast<char>(random() & 0xff);
    }
    const auto git = foundation::run_process({ .argv = { "git", "hash-object", "--stdin" },
                                               .timeout = std::chrono::seconds(30),
                                               .stdin_data = body });
    ASSERT_TRUE(git.succeeded()) << git.err;
    // The id is 40 hex digits; the newline git prints after it is dropped.
    const std::string expected = git.out.substr(0, 40);
    // The NUL is added as a char, which keeps it; as a string literal it would count as empty and
    // vanish.
    const std::string blob = "blob " + std::to_string(size) + '\0' + body;
    for (const std::size_t piece :
         { std::size_t{ 1 }, std::size_t{ 7 }, std::size_t{ 64 }, std::size_t{ 4099 } }) {
      EXPECT_EQ(digest(blob, Code::best, piece), expected) << size << " bytes in pieces of " << piece;
      EXPECT_EQ(digest(blob, Code::portable, piece), expected) << size << " bytes in pieces of " << piece;
    }
  }
}
