#include "foundation/hash64.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace foundation = zelkor_precommit::foundation;

namespace {

std::uint64_t hash_in_pieces(std::string_view bytes, std::size_t piece)
{
  foundation::Hash64 hash;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    hash.update(bytes.substr(at, piece));
  }
  return hash.digest();
}

} // namespace

TEST(Hash64, KnownValues)
{
  EXPECT_EQ(foundation::Hash64().digest(), 0xEF46DB3751D8E999ULL);
  foundation::Hash64 abc;
  abc.update("abc");
  EXPECT_EQ(abc.digest(), 0x44BC2CF5AD770999ULL);
}

// However the bytes are cut into pieces, and wherever a digest is taken on the way, the hash is
// that of the bytes so far; one changed byte or one more changes it.
TEST(Hash64, PiecesDigestsOnTheWayAndChanges)
{
  std::mt19937 random(7);
  std::string text(1000, '\0');
  for (char& c : text) {
    c = static_cast<char>(random());
  }
  const std::uint64_t whole = hash_in_pieces(text, text.size());
  for (const std::size_t piece : { 1, 7, 31, 32, 33, 64, 999 }) {
    EXPECT_EQ(hash_in_pieces(text, piece), whole) << piece;
  }
  foundation::Hash64 running;
  running.update(std::string_view(text).substr(0, 100));
  EXPECT_EQ(running.digest(), hash_in_pieces(text.substr(0, 100), 100));
  running.update(std::string_view(text).substr(100));
  EXPECT_EQ(running.digest(), whole);
  std::string changed = text;
  changed[500] ^= 1;
  EXPECT_NE(hash_in_pieces(changed, 64), whole);
  EXPECT_NE(hash_in_pieces(text + '\0', 64), whole);
}
