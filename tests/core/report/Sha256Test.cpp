// SHA-256 against the vectors of FIPS 180-4's examples, whole and fed in pieces of every size
// that crosses the 64-byte block and the 56-byte padding boundary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/Sha256.h"

namespace {

// Hashes each input twice, in one call through Sha256Hex and piece by piece through a CSha256
// object, and compares both with the same expected hex text, so a fault in carrying bytes between
// Update calls shows on its own.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  // The span only borrows the string's memory: the string must outlive it, so don't pass a
  // temporary whose span is kept.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Hex(const Sha256Digest& digest) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  // High nibble first: the byte 0xBA gives b, then a.
  for (const std::uint8_t b : digest) text += {HEX[b >> 4], HEX[b & 0x0F]};
  return text;
}

struct Vector {
  std::string input;
  const char* szDigest;
};

const Vector VECTORS[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: padding takes a block
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
     "nopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownVectorsWhole) {
  for (const Vector& v : VECTORS) {
    SCOPED_TRACE(v.input.size());
    EXPECT_EQ(Sha256Hex(Bytes(v.input)), v.szDigest);
  }
}

TEST(Sha256, KnownVectorsInPieces) {
  for (const Vector& v : VECTORS) {
    for (const std::size_t nPiece : {std::size_t{1}, std::size_t{7}, std::size_t{55}, std::size_t{56}, std::size_t{63},
                                     std::size_t{64}, std::size_t{65}, std::size_t{4099}}) {
      SCOPED_TRACE(std::to_string(v.input.size()) + " bytes in pieces of " + std::to_string(nPiece));
      CSha256 sha;
      const auto bytes = Bytes(v.input);
      // The last piece is cut to what remains: 56 bytes in pieces of 55 are fed as 55 and 1. Empty
      // input skips the loop, so Finish runs with no Update before it.
      for (std::size_t i = 0; i < bytes.size(); i += nPiece)
        sha.Update(bytes.subspan(i, std::min(nPiece, bytes.size() - i)));
      EXPECT_EQ(Hex(sha.Finish()), v.szDigest);
    }
  }
}

}  // namespace
