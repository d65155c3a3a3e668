// The message builders and the process-wide templates, byte for byte.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/virtual/VirtualMidiBus.h"
#include "protocol/Codec.h"
#include "protocol/DeviceLink.h"
#include "protocol/Messages.h"
#include "device/FlashMap.h"
#include "tests/support/LinkProbe.h"

namespace {

// A device link of its own (on a bus with no devices): the command buffer, the model byte and the
// identity reply are a link's, not the process's.
struct LinkFixture {
  // The bus is declared before the link because the link is constructed from it. Members are built
  // in declaration order and destroyed in reverse, so the bus exists for the link's whole life.
  CVirtualMidiBus bus;
  CDeviceLink link{bus, g_DefaultTiming};
};

using Bytes = std::vector<std::uint8_t>;

// Copies the first n bytes, where n is a builder's return value. It must not exceed the buffer's
// size, as nothing here checks it; a refusal's 0 gives an empty result.
Bytes Built(const std::vector<std::uint8_t>& buffer, std::size_t n) {
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(Catalogue, HostCommandsByteForByte) {
  const std::uint8_t block[] = {0x80, 0x01, 0xFF};
  struct Case {
    const char* szName;
    // A plain function pointer, so the lambdas in the table cannot capture anything and each must
    // carry its own input data.
    std::size_t (*build)(std::span<std::uint8_t>);
    Bytes expected;
  };
  // Addresses, sizes and checksums are expected as 7-bit groups, lowest first. For example,
  // 0x25A000 splits into 0x00, 0x40, 0x16, 0x01, 0x00.
  const Case cases[] = {
      {"EraseRange",
       [](std::span<std::uint8_t> out) { return sysex::BuildEraseRange(out, 0x69, 0x25A000, 0x19A000); },
       {0xF0, 0x52, 0x00, 0x69, 0x0A, 0x00, 0x40, 0x16, 0x01, 0x00, 0x00, 0x40, 0x66, 0x00, 0x00, 0xF7}},
      {"ReadMemory",
       [](std::span<std::uint8_t> out) { return sysex::BuildReadMemory(out, 0x69, 0x3F3FE0, 4); },
       {0xF0, 0x52, 0x00, 0x69, 0x60, 0x30, 0x60, 0x7F, 0x7C, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xF7}},
      {"WriteBlock",
       [](std::span<std::uint8_t> out) {
         // Must hold the same bytes as block above, whose CRC is checked separately. In the packed
         // form a leading byte collects the high bits, the first at bit 6: 0x80 and 0xFF have
         // theirs set and 0x01 does not, giving 0x50, then 0x00, 0x01, 0x7F.
         static const std::uint8_t data[] = {0x80, 0x01, 0xFF};
         return sysex::BuildWriteBlock(out, 0x69, data, 0x25A000, 3);
       },
       {0xF0, 0x52, 0x00, 0x69, 0x02, 0x00, 0x40, 0x16, 0x01, 0x00, 0x03,
        0x00, 0x50, 0x00, 0x01, 0x7F, 0x21, 0x47, 0x4B, 0x2C, 0x0D, 0xF7}},
      {"StatusMessage",
       [](std::span<std::uint8_t> out) { return sysex::BuildStatusMessage(out, 0x6A, 0x00); },
       {0xF0, 0x52, 0x00, 0x6A, 0x00, 0x00, 0xF7}},
      {"StartUpdate",
       [](std::span<std::uint8_t> out) { return sysex::BuildStartUpdate(out, 0x69); },
       {0xF0, 0x52, 0x00, 0x69, 0x01, 0xF7}},
      {"FinishUpdate",
       [](std::span<std::uint8_t> out) { return sysex::BuildFinishUpdate(out, 0x6A); },
       {0xF0, 0x52, 0x00, 0x6A, 0x04, 0xF7}},
  };
  // Pins the checksum by itself, so a CRC fault is told apart from a framing fault. Its groups
  // 0x21, 0x47, 0x4B, 0x2C, 0x0D are the five bytes before the end byte of the WriteBlock case.
  ASSERT_EQ(Crc32(block, 3), 0xD592E3A1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    // The filler has its high bit set, which no byte between a message's start and end may have,
    // so an overrun or a partial write shows.
    std::vector<std::uint8_t> buffer(64, 0xEE);
    const std::size_t n = c.build(buffer);
    // Stops here on a wrong size, because the checks below index and size buffers by n.
    ASSERT_EQ(n, c.expected.size());
    EXPECT_EQ(Built(buffer, n), c.expected);
    EXPECT_EQ(buffer[n], 0xEE) << "wrote past the message";
    // One byte too small: refused, nothing written.
    std::vector<std::uint8_t> small(n - 1, 0xEE);
    EXPECT_EQ(c.build(small), 0u);
    EXPECT_EQ(small, std::vector<std::uint8_t>(n - 1, 0xEE));
  }
}

TEST(Catalogue, WriteBlockSizesAndLimits) {
  LinkFixture f;
  // Bound by reference so it stays an array: the builder then gets its full extent and sizeof
  // below measures the storage, not a pointer.
  auto& m_TxBuffer = Probe(f.link).m_TxBuffer;
  // One byte longer than the limit, so even the over-long case has real memory behind its length.
  std::vector<std::uint8_t> data(MAX_BLOCK_LENGTH + 1, 0xA5);
  const struct {
    // An accepted size is 18 bytes of framing plus the data and one high-bit byte for each group
    // of up to seven. For 2048 bytes that is 18 + 2048 + 293 = 2359; for 2047 it is one less, as
    // the last group is only partly filled either way. A refused length gives 0.
    int nLength;
    std::size_t nSize;
  } cases[] = {
      {0, 18}, {1, 20},    {2047, 2358}, {2048, 2359}, {MAX_BLOCK_LENGTH, 18742}, {MAX_BLOCK_LENGTH + 1, 0},
      {-1, 0}, {-2048, 0},
  };
  for (const auto& c : cases) {
    const std::size_t n = sysex::BuildWriteBlock(m_TxBuffer, 0x69, data.data(), 0x25A000, c.nLength);
    EXPECT_EQ(n, c.nSize) << "length " << c.nLength;
    // A refused length leaves no message to inspect, and n - 1 would wrap around.
    if (n == 0) continue;
    EXPECT_EQ(m_TxBuffer[n - 1], sysex::END);
    EXPECT_EQ(Get7x2(m_TxBuffer + sysex::WB_OFS_LENGTH), static_cast<std::uint32_t>(c.nLength));
    // The start and end bytes are left out, being the two that do have the high bit set.
    for (std::size_t i = 1; i + 1 < n; ++i) ASSERT_EQ(m_TxBuffer[i] & 0x80, 0) << "byte " << i;
  }
  EXPECT_LE(18742u, sizeof m_TxBuffer);
  EXPECT_EQ(sizeof m_TxBuffer, 65536u);

  // Exactly big enough is enough; one byte less is refused.
  std::vector<std::uint8_t> exact(2359);
  EXPECT_EQ(sysex::BuildWriteBlock(exact, 0x69, data.data(), 0, 2048), 2359u);
  std::vector<std::uint8_t> small(2358);
  EXPECT_EQ(sysex::BuildWriteBlock(small, 0x69, data.data(), 0, 2048), 0u);
}

// A full block: address, length, packed data and CRC read back to what was given.
TEST(Catalogue, WriteBlockFieldsReadBack) {
  std::vector<std::uint8_t> data(2048);
  // Since 37 is odd, 256 consecutive indexes give 256 different byte values, so both high-bit
  // states occur and swapped or shifted bytes are noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  LinkFixture f;
  auto& m_TxBuffer = Probe(f.link).m_TxBuffer;
  const std::size_t n = sysex::BuildWriteBlock(m_TxBuffer, 0x6A, data.data(), 0x3F3800, 2048);
  ASSERT_EQ(n, 2359u);
  EXPECT_EQ(m_TxBuffer[sysex::OFS_MODEL], 0x6A);
  EXPECT_EQ(m_TxBuffer[sysex::OFS_COMMAND], sysex::CMD_WRITE_BLOCK);
  EXPECT_EQ(Get7x5(m_TxBuffer + sysex::WB_OFS_ADDRESS), 0x3F3800u);
  std::vector<std::uint8_t> back(2048);
  EXPECT_EQ(Unpack7(back.data(), m_TxBuffer + sysex::WB_OFS_DATA, PackedLength(2048)), 2048);
  EXPECT_EQ(back, data);
  // The checksum follows the packed data, so its offset uses the packed length, yet it is computed
  // over the original 2048 bytes.
  EXPECT_EQ(Get7x5(m_TxBuffer + sysex::WB_OFS_DATA + PackedLength(2048)), Crc32(data.data(), 2048));
}

TEST(Catalogue, DeviceSideMessages) {
  std::vector<std::uint8_t> buffer(64, 0xEE);
  std::size_t n = sysex::BuildVendorCommand(buffer, 0x69, 0x05);
  EXPECT_EQ(Built(buffer, n), (Bytes{0xF0, 0x52, 0x00, 0x69, 0x05, 0xF7}));

  n = sysex::BuildDeviceIdentityReply(buffer, 0x6A);
  ASSERT_EQ(n, sysex::IDENTITY_REPLY_SIZE);
  EXPECT_EQ(Built(buffer, 7), (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x6A}));
  EXPECT_EQ(buffer[n - 1], sysex::END);

  const std::uint8_t tag[] = {'1', '.', '1', '2'};
  // Reuses the buffer without refilling it. This reply is longer than the messages built before,
  // so the byte just after it still holds the filler checked below.
  n = sysex::BuildReadMemoryReply(buffer, 0x69, tag, 4);
  ASSERT_EQ(n, static_cast<std::size_t>(PackedLength(4)) + sysex::RR_OVERHEAD);
  EXPECT_EQ(Built(buffer, 7), (Bytes{0xF0, 0x52, 0x00, 0x69, 0x60, 0x04, 0x30}));
  EXPECT_EQ(Get7x2(buffer.data() + sysex::RR_OFS_LENGTH), 4u);
  std::uint8_t back[4] = {};
  EXPECT_EQ(Unpack7(back, buffer.data() + sysex::RR_OFS_DATA, PackedLength(4)), 4);
  EXPECT_EQ(Bytes(back, back + 4), Bytes(tag, tag + 4));
  EXPECT_EQ(Get7x5(buffer.data() + sysex::RR_OFS_DATA + PackedLength(4)), Crc32(tag, 4));
  EXPECT_EQ(buffer[n - 1], sysex::END);
  EXPECT_EQ(buffer[n], 0xEE);

  std::vector<std::uint8_t> small(16);  // needs 17
  EXPECT_EQ(sysex::BuildReadMemoryReply(small, 0x69, tag, 4), 0u);
  // A negative length is refused even though the buffer has ample room.
  EXPECT_EQ(sysex::BuildReadMemoryReply(buffer, 0x69, tag, -1), 0u);
  EXPECT_EQ(sysex::BuildDeviceIdentityReply(std::span<std::uint8_t>(buffer.data(), 14), 0x69), 0u);
  EXPECT_EQ(sysex::BuildVendorCommand(std::span<std::uint8_t>(buffer.data(), 5), 0x69, 0x01), 0u);
}

TEST(Catalogue, TemplatesAndStartValues) {
  EXPECT_EQ(Bytes(std::begin(g_IdentityRequest), std::end(g_IdentityRequest)),
            (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}));
  // The seventh byte is the model, zero until a link sets it.
  const Bytes before = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x00, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7};
  EXPECT_EQ(Bytes(std::begin(g_IdentityReplyInitial), std::end(g_IdentityReplyInitial)), before);
  LinkFixture f;
  CDeviceLink& link = f.link;
  EXPECT_EQ(Bytes(std::begin(Probe(link).m_IdentityReplyTemplate), std::end(Probe(link).m_IdentityReplyTemplate)),
            before);
  EXPECT_EQ(link.GetIdentityReplyModel(), 0x00);
  // The accepted model starts at 0x69 while the identity reply's model starts at 0x00: they are
  // separate state, and setting the latter does not stand in for the former.
  EXPECT_EQ(Probe(link).m_nModelId.load(), 0x69);
  EXPECT_EQ(Probe(link).m_nModelId.load(), g_AcceptedModels[0]);
  EXPECT_EQ(Probe(link).m_ReadBuffer.size(), READ_BUFFER_SIZE);
  EXPECT_EQ(Probe(link).m_nReadTotal.load(), 0);

  link.SetIdentityReplyModel(0x6A);
  // Comparing the whole template with a copy changed in one place shows that the setter touches
  // the model byte and nothing else.
  Bytes after = before;
  after[sysex::ID_OFS_MODEL] = 0x6A;
  EXPECT_EQ(link.GetIdentityReplyModel(), 0x6A);
  EXPECT_EQ(Bytes(std::begin(Probe(link).m_IdentityReplyTemplate), std::end(Probe(link).m_IdentityReplyTemplate)),
            after);
}

// Two windows (or CLI sessions) in one process: what one link's update writes stays its own.
TEST(Catalogue, EachLinkKeepsItsOwnState) {
  // Both links are alive together, and each value written to the first differs from the second's
  // start value, so shared storage would show up in the checks on b.
  LinkFixture a, b;
  a.link.SetIdentityReplyModel(0x6A);
  Probe(a.link).m_nModelId = 0x6A;
  Probe(a.link).m_nReadTotal = 4;
  Probe(a.link).m_ReadBuffer[0] = 0x31;
  Probe(a.link).m_TxBuffer[0] = 0xF0;
  EXPECT_EQ(b.link.GetIdentityReplyModel(), 0x00);
  EXPECT_EQ(Probe(b.link).m_nModelId.load(), 0x69);
  EXPECT_EQ(Probe(b.link).m_nReadTotal.load(), 0);
  EXPECT_EQ(Probe(b.link).m_ReadBuffer[0], 0x00);
  EXPECT_EQ(Probe(b.link).m_TxBuffer[0], 0x00);
  // The process-wide template must also keep its zero model, since links created later are
  // expected to start from it.
  EXPECT_EQ(Bytes(std::begin(g_IdentityReplyInitial), std::end(g_IdentityReplyInitial))[sysex::ID_OFS_MODEL], 0x00);
}

// The update worker writes the model byte while the receive thread polls it with no other
// synchronisation; the thread sanitizer build checks that this access is race-free.
TEST(Catalogue, IdentityReplyModelSeenAcrossThreads) {
  LinkFixture f;
  CDeviceLink& link = f.link;
  // The link starts with model 0x00, so seeing 0x6A can only come from this thread's write.
  std::thread worker([&link] { link.SetIdentityReplyModel(0x6A); });
  bool bSeen = false;
  // The bound turns a write that never becomes visible into a failed test rather than an endless
  // loop.
  for (long i = 0; i < 200'000'000 && !bSeen; ++i) bSeen = link.GetIdentityReplyModel() == 0x6A;
  // Joined before the result is checked, because destroying a thread that is still joinable ends
  // the process, and the worker uses the link by reference.
  worker.join();
  EXPECT_TRUE(bSeen);
}

}  // namespace
