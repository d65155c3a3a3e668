// The ports over the virtual bus: what only the bus has (short and broken messages from the device,
// bursts, stalling and refusing devices, devices removed). Messages of every size both ways,
// resets and the header rules are the contract of every backend: tests/platform/midi-contract.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "platform/virtual/VirtualMidiBus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes SysEx(std::size_t nLength, std::uint8_t nFill) {
  Bytes m(nLength, nFill);
  m.front() = 0xF0;
  m.back() = 0xF7;
  return m;
}

class BusTest : public ::testing::Test {
 protected:
  BusTest() {
    bus.AddInputDevice("Other MIDI In");
    nIn = bus.AddInputDevice("Peer In");
    nOut = bus.AddOutputDevice("Peer Out", [this](std::span<const std::uint8_t> bytes) {
      std::lock_guard lock(mutex);
      received.emplace_back(bytes.begin(), bytes.end());
    });
    in.m_nDeviceId = static_cast<std::int32_t>(nIn);
  }
  int Send(Bytes bytes) {
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(bytes.data());
    header.dwBufferLength = static_cast<std::uint32_t>(bytes.size());
    return out.SendLong(&header);
  }
  // The next queued message, or an empty one when none comes within the limit.
  Bytes Next() {
    auto f = std::async(std::launch::async, [this] { return in.Peek(); });
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      in.WakeConsumer();
      f.get();
      ADD_FAILURE() << "nothing arrived";
      return {};
    }
    ReceivedMessage* p = f.get();
    if (p == nullptr) return {};
    Bytes m(p->m_pData.get(), p->m_pData.get() + p->m_nLength);
    in.Pop();
    return m;
  }
  std::vector<Bytes> Received() {
    std::lock_guard lock(mutex);
    return received;
  }

  CVirtualMidiBus bus;
  TimingTable timing = g_DefaultTiming;
  std::uint32_t nIn = 0, nOut = 0;
  std::mutex mutex;
  std::vector<Bytes> received;
  CMidiInPort in{bus};
  CMidiOutPort out{bus, timing};
};

TEST_F(BusTest, ListsDevicesByNumberWithNamesCutTo31Characters) {
  bus.AddOutputDevice("An output device with a much longer name", {});
  char szName[DEVICE_NAME_SIZE];
  EXPECT_EQ(in.GetDeviceCount(), 2u);
  in.GetDeviceName(1, szName);
  EXPECT_STREQ(szName, "Peer In");
  EXPECT_EQ(out.GetDeviceCount(), 2u);
  out.GetDeviceName(1, szName);
  EXPECT_STREQ(szName, "An output device with a much lo");
  out.GetDeviceName(2, szName);
  EXPECT_STREQ(szName, "");
}

TEST_F(BusTest, ShortAndInvalidMessagesQueueNothingAndInputContinues) {
  ASSERT_EQ(in.Open(), 1);
  ASSERT_TRUE(bus.SendShortToHost(nIn, 0x7F3C90));
  ASSERT_TRUE(bus.SendShortToHost(nIn, 0xFE));
  ASSERT_TRUE(bus.SendErrorToHost(nIn, Bytes{0xF0, 0x52, 0x00}));
  const Bytes after = SysEx(6, 0x06);
  ASSERT_TRUE(bus.SendToHost(nIn, after));
  EXPECT_EQ(Next(), after);
  bus.Flush(nIn);
  EXPECT_EQ(in.m_pHead, nullptr);
}

TEST_F(BusTest, BurstOfSixtyIsReceivedInOrder) {
  ASSERT_EQ(in.Open(), 1);
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(bus.SendToHost(nIn, SysEx(8, static_cast<std::uint8_t>(i))));
  bus.Flush(nIn);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(Next(), SysEx(8, static_cast<std::uint8_t>(i))) << i;
}

TEST_F(BusTest, ClosedPortReceivesNothingAndReopensCleanly) {
  EXPECT_FALSE(bus.SendToHost(nIn, SysEx(6, 0x07)));  // nobody listens
  ASSERT_EQ(in.Open(), 1);
  in.Close();  // the reset gives the buffer back empty: nothing queued
  EXPECT_EQ(in.m_pHead, nullptr);
  EXPECT_FALSE(bus.SendToHost(nIn, SysEx(6, 0x08)));
  ASSERT_EQ(in.Open(), 1);
  ASSERT_TRUE(bus.SendToHost(nIn, SysEx(6, 0x09)));
  EXPECT_EQ(Next(), SysEx(6, 0x09));
}

TEST_F(BusTest, StalledOrRefusingDeviceFailsTheSend) {
  ASSERT_EQ(out.Open(static_cast<std::int32_t>(nOut)), 1);
  bus.SetOutputMode(nOut, CVirtualMidiBus::OutputMode::Refuse);
  EXPECT_EQ(Send(SysEx(6, 0x0A)), 0);
  bus.SetOutputMode(nOut, CVirtualMidiBus::OutputMode::Stall);
  timing.sendLimitBase = std::chrono::milliseconds(50);
  timing.sendFloorBytesPerSecond = 1000000;
  auto sending = std::async(std::launch::async, [this] { return Send(SysEx(2359, 0x0B)); });
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the send hangs";
  EXPECT_EQ(sending.get(), 0);
  EXPECT_TRUE(Received().empty());
  // The port closes cleanly afterwards, and a device that works again takes messages.
  EXPECT_EQ(out.Close(), 1);
  bus.SetOutputMode(nOut, CVirtualMidiBus::OutputMode::Normal);
  ASSERT_EQ(out.Open(static_cast<std::int32_t>(nOut)), 1);
  EXPECT_EQ(Send(SysEx(6, 0x0C)), 1);
}

TEST_F(BusTest, RemovedDeviceShiftsTheNumbersAndRefusesTheOpenHandle) {
  ASSERT_EQ(out.Open(static_cast<std::int32_t>(nOut)), 1);
  bus.RemoveInputDevice(0);
  EXPECT_EQ(in.GetDeviceCount(), 1u);
  char szName[DEVICE_NAME_SIZE];
  in.GetDeviceName(0, szName);
  EXPECT_STREQ(szName, "Peer In");
  bus.RemoveOutputDevice(nOut);
  EXPECT_EQ(Send(SysEx(6, 0x0D)), 0);
  EXPECT_EQ(out.Close(), 1);
}

TEST_F(BusTest, SecondOpenOfADeviceIsRefused) {
  ASSERT_EQ(in.Open(), 1);
  CMidiInPort second(bus);
  second.m_nDeviceId = static_cast<std::int32_t>(nIn);
  EXPECT_EQ(second.Open(), 0);
}

}  // namespace
