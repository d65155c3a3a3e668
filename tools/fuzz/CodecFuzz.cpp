// The payload codec: Pack7/Unpack7 round trips and bounds on any bytes, the 7-bit number groups,
// and the CRC-32 against a bit-by-bit computation.
//
// Input: the bytes themselves, used as data to pack, as packed bytes to unpack, and as number
// groups.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Codec.h"
#include "tools/fuzz/FuzzInput.h"

namespace {

constexpr std::size_t MAX_DATA = 3 * MAX_BLOCK_LENGTH;

std::uint32_t BitwiseCrc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t nCrc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    nCrc ^= p[i];
    for (int k = 0; k < 8; ++k) nCrc = (nCrc & 1u) != 0 ? (nCrc >> 1) ^ 0xEDB88320u : nCrc >> 1;
  }
  return nCrc;
}

// Data bytes of a packed group of nLeft bytes (a header and up to seven).
int GroupData(std::size_t nLeft) { return nLeft >= 8 ? 7 : static_cast<int>(nLeft) - 1; }

void PackRoundTrip(std::span<const std::uint8_t> data) {
  const int n = static_cast<int>(data.size());
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(PackedLength(n)));
  FUZZ_CHECK(packed.size() == data.size() + (data.size() + 6) / 7);
  FUZZ_CHECK(Pack7(packed.data(), data.data(), n) == static_cast<int>(packed.size()));
  for (std::uint8_t b : packed) FUZZ_CHECK(b < 0x80);  // valid System Exclusive data
  std::vector<std::uint8_t> unpacked(data.size());
  FUZZ_CHECK(Unpack7(unpacked.data(), packed.data(), static_cast<int>(packed.size())) == n);
  FUZZ_CHECK(std::equal(unpacked.begin(), unpacked.end(), data.begin()));
}

// Any bytes taken as packed: exactly the data bytes their groups hold are written (the output
// buffer has exactly that size), and packing them again gives the input with the bits that carry
// nothing cleared.
void UnpackAnything(std::span<const std::uint8_t> packedIn) {
  const std::vector<std::uint8_t> packed = ExactCopy(packedIn);
  std::size_t nExpected = 0;
  for (std::size_t nPos = 0; nPos < packed.size(); nPos += 8)
    nExpected += static_cast<std::size_t>(GroupData(packed.size() - nPos));
  std::vector<std::uint8_t> data(nExpected);
  FUZZ_CHECK(Unpack7(data.data(), packed.data(), static_cast<int>(packed.size())) == static_cast<int>(nExpected));

  std::vector<std::uint8_t> canonical;
  for (std::size_t nPos = 0; nPos < packed.size(); nPos += 8) {
    const int m = GroupData(packed.size() - nPos);
    if (m == 0) break;  // a lone header at the end holds no data
    const auto nUsedBits = static_cast<std::uint8_t>((0x7F << (7 - m)) & 0x7F);
    canonical.push_back(packed[nPos] & nUsedBits);
    for (int k = 0; k < m; ++k) canonical.push_back(packed[nPos + 1 + static_cast<std::size_t>(k)] & 0x7F);
  }
  std::vector<std::uint8_t> repacked(static_cast<std::size_t>(PackedLength(static_cast<int>(data.size()))));
  Pack7(repacked.data(), data.data(), static_cast<int>(data.size()));
  FUZZ_CHECK(repacked == canonical);
}

void NumberGroups(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 5) return;
  const std::vector<std::uint8_t> groups = ExactCopy(bytes.first(5));
  const std::uint32_t nValue = Get7x5(groups.data());
  std::uint8_t again[5];
  Put7x5(nValue, again);
  for (int i = 0; i < 4; ++i) FUZZ_CHECK(again[i] == (groups[static_cast<std::size_t>(i)] & 0x7F));
  FUZZ_CHECK(again[4] == (groups[4] & 0x0F));

  const std::uint32_t nAny = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                             static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  Put7x5(nAny, again);
  for (std::uint8_t b : again) FUZZ_CHECK(b < 0x80);
  FUZZ_CHECK(Get7x5(again) == nAny);

  std::uint8_t two[2];
  Put7x2(nAny, two);
  FUZZ_CHECK(two[0] < 0x80 && two[1] < 0x80);
  FUZZ_CHECK(Get7x2(two) == (nAny & 0x3FFFu));
  FUZZ_CHECK(Get7x2(groups.data()) == ((groups[0] & 0x7Fu) | (groups[1] & 0x7Fu) << 7));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  const std::span<const std::uint8_t> bytes(pData, std::min(nSize, MAX_DATA));
  PackRoundTrip(bytes);
  UnpackAnything(bytes);
  NumberGroups(bytes);
  FUZZ_CHECK(Crc32(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == BitwiseCrc32(bytes.data(), bytes.size()));
  return 0;
}
