// The SHA-256 of qv's fixity records against FIPS 180-4's examples and a
// million-byte input, fed in pieces of every awkward size.
#include "qv/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::test {
namespace {

using Rounds = fixity::Sha256::Rounds;

std::string DigestInPieces(const std::string& data, std::size_t piece, Rounds rounds) {
  fixity::Sha256 hash(rounds);
  for (std::size_t at = 0; at < data.size(); at += piece)
    hash.Update(data.data() + at, std::min(piece, data.size() - at));
  return hash.HexDigest();
}

TEST(Sha256, KnownDigestsInPiecesOfAnySize) {
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the padding needs a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  // The processor's SHA instructions where it has them, and the plain
  // rounds, which run wherever it has not.
  for (const Rounds rounds : {Rounds::Best, Rounds::Portable}) {
    for (const auto& c : cases) {
      for (const std::size_t piece :
           {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{10240}}) {
        EXPECT_EQ(DigestInPieces(c.data, piece, rounds), c.digest)
            << c.data.size() << " bytes in pieces of " << piece << (rounds == Rounds::Best ? "" : ", plain rounds");
      }
    }
  }
}

}  // namespace
}  // namespace qv::test
