// The input port against the recording fake: the platform call sequences of Open and Close, what
// InputCallback queues and hands back, and the receive queue's count (kept in step beyond 50).
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "midi/CMidiInPort.h"
#include "tests/core/midi/ports/FakeMidiServices.h"

namespace {

using Calls = std::vector<std::string>;
const Calls kOpenSequence = {"InOpen", "InReset", "InPrepareHeader", "InAddBuffer", "InStart"};

class InPortTest : public ::testing::Test {
 protected:
  // Delivers bytes the way the platform does: into the port's one buffer, then the notification.
  void Deliver(const std::vector<std::uint8_t>& bytes, std::uint32_t wMsg = MIM_LONGDATA, bool bDone = true) {
    MIDIHDR* pHdr = port.m_pHeader.get();
    ASSERT_NE(pHdr, nullptr);
    if (!bytes.empty()) std::memcpy(pHdr->lpData, bytes.data(), bytes.size());
    pHdr->dwBytesRecorded = static_cast<std::uint32_t>(bytes.size());
    pHdr->dwFlags = bDone ? MHDR_DONE | MHDR_PREPARED : MHDR_PREPARED;
    CMidiInPort::InputCallback(port.m_hMidiIn, wMsg, reinterpret_cast<std::uintptr_t>(&port),
                               reinterpret_cast<std::uintptr_t>(pHdr), 0);
  }
  static std::vector<std::uint8_t> Message(std::uint8_t nTag, std::size_t nLength = 6) {
    std::vector<std::uint8_t> m(nLength, nTag);
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
  }
  // Peeks on another thread so that a Peek that would wait forever fails the test instead.
  ReceivedMessage* PeekWithin(std::chrono::seconds limit) {
    auto f = std::async(std::launch::async, [this] { return port.Peek(); });
    if (f.wait_for(limit) != std::future_status::ready) {
      port.WakeConsumer();  // let the thread end
      ADD_FAILURE() << "Peek did not return";
      return f.get();
    }
    return f.get();
  }

  FakeMidiServices midi;
  CMidiInPort port{midi};
};

TEST_F(InPortTest, OpenCallsThePlatformInOrderOnceOnly) {
  port.m_nDeviceId = 1;
  EXPECT_EQ(port.Open(), 1);
  EXPECT_EQ(midi.Calls(), kOpenSequence);
  EXPECT_EQ(midi.nLastDeviceId, 1u);
  ASSERT_NE(port.m_pHeader, nullptr);
  EXPECT_EQ(port.m_pHeader->dwBufferLength, MIDI_IN_BUFFER_SIZE);

  midi.ClearCalls();
  EXPECT_EQ(port.Open(), 1);
  EXPECT_TRUE(midi.Calls().empty());
}

TEST_F(InPortTest, RefusedOpenReleasesWhatItTookAndCanBeRetried) {
  struct Case {
    const char* failing;
    Calls expected;
  };
  const std::vector<Case> cases = {
      {"InOpen", {"InOpen"}},
      {"InReset", {"InOpen", "InReset", "InReset", "InClose"}},
      {"InPrepareHeader", {"InOpen", "InReset", "InPrepareHeader", "InReset", "InClose"}},
      {"InAddBuffer",
       {"InOpen", "InReset", "InPrepareHeader", "InAddBuffer", "InReset", "InUnprepareHeader", "InClose"}},
      {"InStart",
       {"InOpen", "InReset", "InPrepareHeader", "InAddBuffer", "InStart", "InReset", "InUnprepareHeader", "InClose"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    midi.Heal();
    midi.ClearCalls();
    midi.Fail(c.failing);
    EXPECT_EQ(port.Open(), 0);
    EXPECT_EQ(midi.Calls(), c.expected);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.m_pHeader, nullptr);
    midi.Heal();
    midi.ClearCalls();
    EXPECT_EQ(port.Open(), 1);
    EXPECT_EQ(midi.Calls(), kOpenSequence);
    port.Close();
  }
}

TEST_F(InPortTest, CloseStopsAtTheFirstFailingStep) {
  const std::vector<std::pair<std::string, Calls>> cases = {
      {"", {"InStop", "InReset", "InUnprepareHeader", "InClose"}},
      {"InReset", {"InStop", "InReset"}},
      {"InUnprepareHeader", {"InStop", "InReset", "InUnprepareHeader"}},
  };
  for (const auto& [failing, expected] : cases) {
    SCOPED_TRACE(failing);
    midi.Heal();
    ASSERT_EQ(port.Open(), 1);
    midi.ClearCalls();
    if (!failing.empty()) midi.Fail(failing);
    port.Close();
    EXPECT_EQ(midi.Calls(), expected);
    EXPECT_FALSE(port.IsOpen());
    midi.ClearCalls();
    port.Close();
    EXPECT_TRUE(midi.Calls().empty());
  }
}

TEST_F(InPortTest, CallbackQueuesSysExOnlyAndHandsTheBufferBack) {
  ASSERT_EQ(port.Open(), 1);
  midi.ClearCalls();

  Deliver(Message(0x11, 8192));
  EXPECT_EQ(midi.Calls(), (Calls{"InPrepareHeader", "InAddBuffer"}));

  // Not handed back: a buffer returned by a reset (no bytes, or not done).
  midi.ClearCalls();
  Deliver({}, MIM_LONGDATA);
  Deliver(Message(0x22), MIM_LONGDATA, false);
  EXPECT_TRUE(midi.Calls().empty());

  // Short messages and the others are ignored.
  CMidiInPort::InputCallback(port.m_hMidiIn, MIM_DATA, reinterpret_cast<std::uintptr_t>(&port), 0x903C40, 0);
  CMidiInPort::InputCallback(port.m_hMidiIn, MIM_OPEN, reinterpret_cast<std::uintptr_t>(&port), 0, 0);
  EXPECT_TRUE(midi.Calls().empty());

  // An invalid message is not queued, but its buffer goes back so that input continues.
  Deliver(Message(0x33), MIM_LONGERROR);
  EXPECT_EQ(midi.Calls(), (Calls{"InPrepareHeader", "InAddBuffer"}));

  Deliver(Message(0x44));
  ReceivedMessage* p = PeekWithin(std::chrono::seconds(10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->m_nLength, 8192u);
  EXPECT_EQ(p->m_pData[1], 0x11);
  port.Pop();
  p = PeekWithin(std::chrono::seconds(10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->m_nLength, 6u);
  EXPECT_EQ(p->m_pData[1], 0x44);
  port.Pop();
  EXPECT_EQ(port.m_pHead, nullptr);
  EXPECT_EQ(port.m_pCount->Count(), 0);
}

TEST_F(InPortTest, CountStaysInStepBeyondFiftyMessages) {
  ASSERT_EQ(port.Open(), 1);
  constexpr int kMessages = 64;
  for (int i = 0; i < kMessages; ++i) Deliver(Message(static_cast<std::uint8_t>(i)));
  EXPECT_EQ(port.m_pCount->Count(), RECEIVE_COUNT_MAXIMUM);
  // Each message is returned by its own Peek, in order, none waits for a later one.
  for (int i = 0; i < kMessages; ++i) {
    ReceivedMessage* p = PeekWithin(std::chrono::seconds(10));
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->m_pData[1], i);
    port.Pop();
  }
  EXPECT_EQ(port.m_pCount->Count(), 0);
  EXPECT_EQ(port.LostCounts(), 0);
}

TEST_F(InPortTest, WakeConsumerEndsAWaitingPeekEvenAtTheMaximum) {
  auto waiting = std::async(std::launch::async, [this] { return port.Peek(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  port.WakeConsumer();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), nullptr);

  // With the count full, the wake-up is owed and still arrives after the queued messages.
  ASSERT_EQ(port.Open(), 1);
  for (int i = 0; i < RECEIVE_COUNT_MAXIMUM; ++i) Deliver(Message(1));
  port.WakeConsumer();
  for (int i = 0; i < RECEIVE_COUNT_MAXIMUM; ++i) {
    ASSERT_NE(PeekWithin(std::chrono::seconds(10)), nullptr);
    port.Pop();
  }
  EXPECT_EQ(PeekWithin(std::chrono::seconds(10)), nullptr);
}

TEST_F(InPortTest, CloseKeepsQueuedMessagesAheadOfLaterOnes) {
  ASSERT_EQ(port.Open(), 1);
  Deliver(Message(1));
  port.Close();
  ASSERT_EQ(port.Open(), 1);
  Deliver(Message(2));
  for (std::uint8_t tag : {1, 2}) {
    ReceivedMessage* p = PeekWithin(std::chrono::seconds(10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_pData[1], tag);
    port.Pop();
  }
  // Destruction frees what is still queued (the leak checker sees it otherwise).
  Deliver(Message(3));
  Deliver(Message(4));
}

TEST_F(InPortTest, PopWithoutPeekRemovesTheOldestAndLeavesTheLockFree) {
  ASSERT_EQ(port.Open(), 1);
  Deliver(Message(1));
  Deliver(Message(2));
  port.Pop();
  EXPECT_EQ(port.m_pLock->Count(), 1);
  ASSERT_NE(port.m_pHead, nullptr);
  EXPECT_EQ(port.m_pHead->m_pData[1], 2);
}

TEST_F(InPortTest, DeviceNamesAndUnreadableNames) {
  char szName[DEVICE_NAME_SIZE];
  EXPECT_EQ(port.GetDeviceCount(), 2u);
  port.GetDeviceName(1, szName);
  EXPECT_STREQ(szName, "In or out 1");
  port.GetDeviceName(7, szName);
  EXPECT_STREQ(szName, "");
}

}  // namespace

namespace {

// The platform's news that the device's port went away reaches the port's owner once per open
// device; the next Open starts with the device present again.
TEST_F(InPortTest, DeviceGoneIsReportedOnceAndForgottenByTheNextOpen) {
  int nReported = 0;
  port.SetDeviceGoneHandler([&] { ++nReported; });
  ASSERT_EQ(port.Open(), 1);
  midi.ClearCalls();
  const auto gone = [&] {
    CMidiInPort::InputCallback(port.m_hMidiIn, MIM_CLOSE, reinterpret_cast<std::uintptr_t>(&port), 0, 0);
  };
  gone();
  gone();
  EXPECT_EQ(nReported, 1);
  EXPECT_TRUE(port.DeviceGone());
  // Nothing is queued and no buffer is handed back for it.
  EXPECT_TRUE(midi.Calls().empty());
  EXPECT_EQ(port.m_pCount->Count(), 0);

  port.Close();
  ASSERT_EQ(port.Open(), 1);
  EXPECT_FALSE(port.DeviceGone());
  gone();
  EXPECT_EQ(nReported, 2);
}

}  // namespace
