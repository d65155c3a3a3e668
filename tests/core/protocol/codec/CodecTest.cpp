// The 7-bit payload forms and the CRC-32: documented vectors, round trips and bounds.
#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/Codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Deterministic bytes in which about half have bit 7 set.
Bytes NoiseBytes(int n, std::uint32_t nSeed) {
  // n must not be negative, because the cast would turn it into a huge size.
  Bytes v(static_cast<std::size_t>(n));
  std::uint32_t s = nSeed * 2654435761u + 1;
  for (auto& b : v) {
    s = s * 1664525u + 1013904223u;
    // Takes the top byte of the state because the low bits of such a generator repeat quickly; bit
    // 0 merely alternates. The unsigned arithmetic wraps modulo 2^32 by design, so a seed gives
    // the same bytes on each platform.
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return v;
}

// Bit-by-bit reference of the reflected CRC register step, independent of the table.
std::uint32_t ReflectedStep(std::uint32_t c) {
  // Shifts out eight bits, lowest first, and folds in the polynomial whenever a 1 drops out. For
  // 0x80 the 1 reaches the bottom after seven shifts, and the eighth yields 0xEDB88320 itself.
  for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  return c;
}

std::uint32_t BitwiseCrc32(const Bytes& v) {
  // The register starts with all bits set and is returned without a final inversion, so empty
  // input gives 0xFFFFFFFF. Crc32 has to follow the same convention for the comparisons to hold.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : v) c = (c >> 8) ^ ReflectedStep((c ^ b) & 0xFFu);
  return c;
}

// Each full group of seven bytes costs eight, and a rest of r bytes costs r + 1: 2047 is 292
// groups and 3 bytes, so 2336 + 4 = 2340. Zero and negative lengths give 0.
TEST(PackedLength, MatchesGroupArithmetic) {
  const struct {
    int n, nPacked;
  } cases[] = {
      {-7, 0}, {-1, 0},  {0, 0},   {1, 2},       {6, 7},       {7, 8},
      {8, 10}, {14, 16}, {15, 18}, {2047, 2340}, {2048, 2341}, {16383, 18724},
  };
  for (const auto& c : cases) EXPECT_EQ(PackedLength(c.n), c.nPacked) << "n=" << c.n;
}

// The header byte collects the top bits of its group, first byte in bit 6. Bytes 0, 2 and 5 (0x80,
// 0xFF, 0x81) have theirs set, so it is 0x40 + 0x10 + 0x02 = 0x52. The eighth byte opens a second
// group with its own header 0x00, which makes ten bytes.
TEST(Pack7, DocumentedVector) {
  const Bytes in = {0x80, 0x01, 0xFF, 0x7F, 0x00, 0x81, 0x02, 0x03};
  const Bytes expected = {0x52, 0x00, 0x01, 0x7F, 0x7F, 0x00, 0x01, 0x02, 0x00, 0x03};
  Bytes out(expected.size() + 4, 0xEE);
  ASSERT_EQ(Pack7(out.data(), in.data(), static_cast<int>(in.size())), 10);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), expected);
  EXPECT_EQ(out[10], 0xEE) << "wrote past the packed length";

  Bytes back(in.size());
  EXPECT_EQ(Unpack7(back.data(), expected.data(), 10), 8);
  EXPECT_EQ(back, in);
}

TEST(Pack7, NothingInNothingOut) {
  std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  const std::uint8_t in[1] = {0x80};
  EXPECT_EQ(Pack7(out, in, 0), 0);
  EXPECT_EQ(Pack7(out, in, -3), 0);
  EXPECT_EQ(Unpack7(out, in, 0), 0);
  EXPECT_EQ(Unpack7(out, in, -3), 0);
  EXPECT_EQ(out[0], 0xEE);
}

// Every length from 0 to past 300: the packed form has bit 7 clear everywhere, exactly
// PackedLength(n) bytes are written (exact-size buffers, checked by the sanitizers) and unpacking
// reproduces the input.
TEST(Pack7, RoundTripEveryLength) {
  // 320 is 45 full groups and 5 bytes, so each possible size of the last group occurs many times.
  // At n = 0 the vectors are empty and data() may be null, so the codec must not touch its
  // pointers.
  for (int n = 0; n <= 320; ++n) {
    const Bytes in = NoiseBytes(n, static_cast<std::uint32_t>(n));
    Bytes packed(static_cast<std::size_t>(PackedLength(n)));
    ASSERT_EQ(Pack7(packed.data(), in.data(), n), PackedLength(n)) << "n=" << n;
    for (std::uint8_t b : packed) ASSERT_EQ(b & 0x80, 0) << "n=" << n;
    Bytes out(static_cast<std::size_t>(n));
    ASSERT_EQ(Unpack7(out.data(), packed.data(), static_cast<int>(packed.size())), n) << "n=" << n;
    ASSERT_EQ(out, in) << "n=" << n;
  }
}

// The packed bytes end exactly at a page that cannot be read: any read at or past the packed length
// faults, in every build.
TEST(Unpack7, ReadsNothingAtOrPastPackedLength) {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const long nPage = static_cast<long>(info.dwPageSize);
  void* pMap = VirtualAlloc(nullptr, static_cast<std::size_t>(2 * nPage), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(pMap, nullptr);
  auto* pBase = static_cast<std::uint8_t*>(pMap);
  // VirtualProtect fails without a place to store the old protection, even though the value is not
  // used here.
  DWORD nOldProtect = 0;
  ASSERT_TRUE(VirtualProtect(pBase + nPage, static_cast<std::size_t>(nPage), PAGE_NOACCESS, &nOldProtect));
#else
  const long nPage = sysconf(_SC_PAGESIZE);
  void* pMap = mmap(nullptr, static_cast<std::size_t>(2 * nPage), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  ASSERT_NE(pMap, MAP_FAILED);
  auto* pBase = static_cast<std::uint8_t*>(pMap);
  // The first page stays writable for the packed bytes; the second becomes the barrier right
  // behind them.
  ASSERT_EQ(mprotect(pBase + nPage, static_cast<std::size_t>(nPage), PROT_NONE), 0);
#endif

  for (int n = 0; n <= 320; ++n) {
    const Bytes in = NoiseBytes(n, 1000u + static_cast<std::uint32_t>(n));
    const int nPacked = PackedLength(n);
    // Puts the last packed byte directly before the barrier. The longest form, 366 bytes for n =
    // 320, fits easily into one page. A write by Pack7 past its packed length would fault here
    // too.
    std::uint8_t* pPacked = pBase + nPage - nPacked;
    Pack7(pPacked, in.data(), n);
    Bytes out(static_cast<std::size_t>(n));
    ASSERT_EQ(Unpack7(out.data(), pPacked, nPacked), n) << "n=" << n;
    ASSERT_EQ(out, in) << "n=" << n;
  }
#ifdef _WIN32
  // MEM_RELEASE frees the whole reservation and requires a size of 0, unlike munmap, which is
  // given the full two pages.
  VirtualFree(pMap, 0, MEM_RELEASE);
#else
  munmap(pMap, static_cast<std::size_t>(2 * nPage));
#endif
}

TEST(Unpack7, GroupSizesAndHeaderBit7) {
  // header 0x7F: every data byte gets bit 7; a header with bit 7 set reads the same.
  const std::uint8_t packed[9] = {0x7F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x7F};
  const std::uint8_t flagged[8] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  // A header with no data after it yields nothing, both alone (1 gives 0) and after a full group
  // (9 gives 7). In a short group the header bits of the absent bytes are ignored.
  const struct { int nPacked, nData; } cases[] = {{1, 0}, {2, 1}, {7, 6}, {8, 7}, {9, 7}};
  for (const auto& c : cases) {
    std::uint8_t out[8] = {};
    ASSERT_EQ(Unpack7(out, packed, c.nPacked), c.nData) << "P=" << c.nPacked;
    for (int k = 0; k < c.nData; ++k) EXPECT_EQ(out[k], 0x80 | (k + 1)) << "P=" << c.nPacked << " k=" << k;
  }
  std::uint8_t a[7] = {}, b[7] = {};
  Unpack7(a, packed, 8);
  Unpack7(b, flagged, 8);
  EXPECT_EQ(std::memcmp(a, b, 7), 0);
}

// Four groups carry 28 bits, which leaves 4 for the fifth, so 0xFFFFFFFF ends in 0x0F and
// 0x80000000 in 0x08. Reading back 0x19A000: 0x40 << 7 is 0x2000 and 0x66 << 14 is 0x198000.
TEST(Put7x5, DocumentedValues) {
  const struct {
    std::uint32_t nValue;
    std::uint8_t groups[5];
  } cases[] = {
      {0x00000000u, {0x00, 0x00, 0x00, 0x00, 0x00}}, {0xFFFFFFFFu, {0x7F, 0x7F, 0x7F, 0x7F, 0x0F}},
      {0x003F3FE0u, {0x60, 0x7F, 0x7C, 0x01, 0x00}}, {0x0025A000u, {0x00, 0x40, 0x16, 0x01, 0x00}},
      {0x0019A000u, {0x00, 0x40, 0x66, 0x00, 0x00}}, {0xD592E3A1u, {0x21, 0x47, 0x4B, 0x2C, 0x0D}},
      {0x80000000u, {0x00, 0x00, 0x00, 0x00, 0x08}},
  };
  for (const auto& c : cases) {
    std::uint8_t out[6] = {0, 0, 0, 0, 0, 0xEE};
    Put7x5(c.nValue, out);
    EXPECT_EQ(std::memcmp(out, c.groups, 5), 0) << std::hex << c.nValue;
    EXPECT_EQ(out[5], 0xEE);
    EXPECT_EQ(Get7x5(c.groups), c.nValue) << std::hex << c.nValue;
  }
}

TEST(Get7x5, RoundTripsAndIgnoresHighBitsOfFifthGroup) {
  std::uint32_t s = 12345;
  for (int i = 0; i < 200000; ++i) {
    s = s * 1664525u + 1013904223u;
    // The first 32 rounds test each single bit in its place, and the later ones use pseudo-random
    // values.
    const std::uint32_t nValue = i < 32 ? (1u << i) : s;
    std::uint8_t out[5];
    Put7x5(nValue, out);
    for (std::uint8_t b : out) ASSERT_EQ(b & 0x80, 0);
    ASSERT_EQ(Get7x5(out), nValue) << std::hex << nValue;
  }
  // Of the fifth group only the low four bits fit into 32, so 0x7F there reads as 0xF0000000.
  const std::uint8_t fifth7F[5] = {0x00, 0x00, 0x00, 0x00, 0x7F};
  EXPECT_EQ(Get7x5(fifth7F), 0xF0000000u);
}

// Two groups hold 14 bits, low group first: 2048 is 16 * 128, hence 00 10, and 16383 fills both.
// The second loop covers the whole range.
TEST(Put7x2, DocumentedValuesAndEveryLength) {
  const struct {
    std::uint32_t nValue;
    std::uint8_t lo, hi;
  } cases[] = {{0, 0x00, 0x00}, {3, 0x03, 0x00}, {2048, 0x00, 0x10}, {2047, 0x7F, 0x0F}, {16383, 0x7F, 0x7F}};
  for (const auto& c : cases) {
    std::uint8_t out[2];
    Put7x2(c.nValue, out);
    EXPECT_EQ(out[0], c.lo) << c.nValue;
    EXPECT_EQ(out[1], c.hi) << c.nValue;
  }
  for (std::uint32_t n = 0; n <= 16383; ++n) {
    std::uint8_t out[2];
    Put7x2(n, out);
    ASSERT_EQ(Get7x2(out), n);
  }
}

TEST(Crc32, CheckValues) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const std::uint8_t block[] = {0x80, 0x01, 0xFF};
  // This is the bitwise complement of the widely published CRC-32 check value 0xCBF43926, because
  // the final inversion is left out.
  EXPECT_EQ(Crc32(digits, 9), 0x340BC6D9u);
  EXPECT_EQ(Crc32(digits, 0), 0xFFFFFFFFu);
  // With length 0 the pointer must not be read, so null is acceptable here.
  EXPECT_EQ(Crc32(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Crc32(block, 3), 0xD592E3A1u);
}

// A single byte b gives 0x00FFFFFF ^ table[~b & 0xFF], so every table entry is reachable from the
// outside and is checked against the polynomial.
TEST(Crc32, EveryTableEntryMatchesThePolynomial) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    // The inversion cancels the all-ones start value, so the lookup lands on entry i. For i = 0, b
    // is 0xFF and the CRC is 0x00FFFFFF, which leaves entry 0 as 0.
    const std::uint8_t b = static_cast<std::uint8_t>(~i);
    EXPECT_EQ(Crc32(&b, 1) ^ 0x00FFFFFFu, ReflectedStep(i)) << "entry " << i;
  }
}

TEST(Crc32, MatchesBitwiseReferenceOnLongBlocks) {
  // The lengths run from a single byte through 16383, the largest value two 7-bit groups can
  // carry, to one far beyond it.
  for (int n : {1, 7, 2048, 16383, 100000}) {
    const Bytes v = NoiseBytes(n, 77u + static_cast<std::uint32_t>(n));
    EXPECT_EQ(Crc32(v.data(), static_cast<std::uint32_t>(v.size())), BitwiseCrc32(v)) << "n=" << n;
  }
}

}  // namespace
