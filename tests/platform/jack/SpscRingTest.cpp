// The lock-free ring between the JACK process callback and the other threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/jack/SpscRing.h"

namespace {

TEST(SpscRing, AllOrNothingAndWrapAround) {
  CSpscRing ring(10);  // rounded up to 16
  EXPECT_EQ(ring.WriteSpace(), 16u);
  std::vector<std::uint8_t> bytes(12);
  std::iota(bytes.begin(), bytes.end(), 1);
  ASSERT_TRUE(ring.Write(bytes.data(), 12));
  EXPECT_FALSE(ring.Write(bytes.data(), 5));  // 4 left: nothing is written
  EXPECT_EQ(ring.ReadSpace(), 12u);
  std::vector<std::uint8_t> out(12);
  ASSERT_TRUE(ring.Read(out.data(), 10));
  // The next record runs over the end of the buffer.
  const std::uint8_t header[2] = {0xAA, 0xBB};
  ASSERT_TRUE(ring.WriteRecord(header, 2, bytes.data(), 10));
  EXPECT_FALSE(ring.WriteRecord(header, 2, bytes.data(), 3));
  std::vector<std::uint8_t> all(14);
  EXPECT_FALSE(ring.Peek(all.data(), 15));
  ASSERT_TRUE(ring.Read(all.data(), 14));
  EXPECT_EQ(all, (std::vector<std::uint8_t>{11, 12, 0xAA, 0xBB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(ring.ReadSpace(), 0u);
}

TEST(SpscRing, RecordsCrossThreadsIntact) {
  CSpscRing ring(256);
  constexpr std::uint32_t COUNT = 20000;
  std::thread writer([&] {
    for (std::uint32_t i = 0; i < COUNT;) {
      const std::uint32_t n = 1 + i % 50;
      std::vector<std::uint8_t> body(n, static_cast<std::uint8_t>(i));
      if (ring.WriteRecord(&n, sizeof n, body.data(), n)) ++i;
    }
  });
  std::uint32_t nGood = 0;
  for (std::uint32_t i = 0; i < COUNT;) {
    std::uint32_t n = 0;
    if (!ring.Peek(&n, sizeof n)) continue;
    ASSERT_GE(ring.ReadSpace(), sizeof n + n);  // a record is whole once its header is seen
    ring.Advance(sizeof n);
    std::vector<std::uint8_t> body(n);
    ASSERT_TRUE(ring.Read(body.data(), n));
    if (n == 1 + i % 50 && body == std::vector<std::uint8_t>(n, static_cast<std::uint8_t>(i))) ++nGood;
    ++i;
  }
  writer.join();
  EXPECT_EQ(nGood, COUNT);
}

}  // namespace
