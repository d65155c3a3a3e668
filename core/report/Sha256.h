// SHA-256 (FIPS 180-4), for the digests of the carried images in the report to support: a digest
// support can compare with the published one, where the build's own table holds CRC-32 and length.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of bytes, fed in one piece or several.
class CSha256 {
 public:
  CSha256();
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed; the object is spent afterwards.
  Sha256Digest Finish();

 private:
  void Block(const std::uint8_t* pBlock);

  std::array<std::uint32_t, 8> m_state;
  std::array<std::uint8_t, 64> m_buffer{};
  std::size_t m_nBuffered = 0;
  std::uint64_t m_nTotal = 0;
};

Sha256Digest Sha256(std::span<const std::uint8_t> bytes);
// The digest as 64 lower-case hex digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
