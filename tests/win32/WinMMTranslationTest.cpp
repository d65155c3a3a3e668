// CWinMMMidiServices over a stand-in for the system's calls (FakeWinMM): the portable header and
// the system's one are kept apart and in step: completion is reported into the caller's header,
// the system's header lives while it is queued and is freed once unprepared, and the program's
// ports work through the translation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "FakeWinMM.h"
#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "platform/Timing.h"
#include "platform/win32/WinMMMidiServices.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class WinMMTranslation : public ::testing::Test {
 protected:
  void SetUp() override { fakewinmm::Reset(); }
  void TearDown() override { EXPECT_EQ(fakewinmm::LiveHeaders(), 0) << "a system header was left behind"; }
  CWinMMMidiServices midi;
};

TEST_F(WinMMTranslation, DeviceNames) {
  MIDIOUTCAPS out;
  MIDIINCAPS in;
  ASSERT_EQ(midi.OutGetDevCaps(0, &out, sizeof out), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.InGetDevCaps(0, &in, sizeof in), MMSYSERR_NOERROR);
  EXPECT_STREQ(out.szPname, "Fake Out");
  EXPECT_STREQ(in.szPname, "Fake In");
  EXPECT_EQ(midi.OutGetDevCaps(1, &out, sizeof out), MMSYSERR_BADDEVICEID);
}

TEST_F(WinMMTranslation, OutputHeaderStaysAliveWhileQueuedAndReportsDone) {
  HMIDIOUT hOut = nullptr;
  ASSERT_EQ(midi.OutOpen(&hOut, 0), MMSYSERR_NOERROR);
  char bytes[] = {'\xF0', 0x01, 0x02, '\xF7'};
  MIDIHDR header;
  header.lpData = bytes;
  header.dwBufferLength = sizeof bytes;
  ASSERT_EQ(midi.OutPrepareHeader(hOut, &header, 64), MMSYSERR_NOERROR);
  EXPECT_NE(header.dwFlags & MHDR_PREPARED, 0u);
  ASSERT_EQ(midi.OutLongMsg(hOut, &header, 64), MMSYSERR_NOERROR);
  EXPECT_EQ(header.dwFlags & MHDR_DONE, 0u);

  // Queued: the system still holds its header, so it can't go.
  EXPECT_EQ(midi.OutUnprepareHeader(hOut, &header, 64), MIDIERR_STILLPLAYING);
  EXPECT_EQ(fakewinmm::LiveHeaders(), 1);

  ASSERT_TRUE(fakewinmm::CompleteOneOutput());
  EXPECT_NE(header.dwFlags & MHDR_DONE, 0u);
  EXPECT_EQ(header.dwFlags & MHDR_INQUEUE, 0u);
  EXPECT_EQ(midi.OutUnprepareHeader(hOut, &header, 64), MMSYSERR_NOERROR);
  EXPECT_EQ(fakewinmm::LiveHeaders(), 0);
  EXPECT_EQ(fakewinmm::SentMessages(), (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0xF7}}));
  EXPECT_EQ(midi.OutClose(hOut), MMSYSERR_NOERROR);
}

TEST_F(WinMMTranslation, LongMessageWithoutPrepareIsRefused) {
  HMIDIOUT hOut = nullptr;
  ASSERT_EQ(midi.OutOpen(&hOut, 0), MMSYSERR_NOERROR);
  char bytes[] = {'\xF0', '\xF7'};
  MIDIHDR header;
  header.lpData = bytes;
  header.dwBufferLength = sizeof bytes;
  EXPECT_EQ(midi.OutLongMsg(hOut, &header, 64), MIDIERR_UNPREPARED);
  EXPECT_EQ(fakewinmm::PendingOutputs(), 0);
  MIDIHDR empty;
  EXPECT_EQ(midi.OutPrepareHeader(hOut, &empty, 64), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midi.OutClose(hOut), MMSYSERR_NOERROR);
}

TEST_F(WinMMTranslation, OutputPortSendsThroughTheTranslation) {
  const TimingTable timing = g_DefaultTiming.Scaled(0.1);
  CMidiOutPort port(midi, timing);
  ASSERT_EQ(port.Open(0), 1);
  std::atomic<bool> bStop{false};
  std::thread service([&] {
    while (!bStop) {
      if (!fakewinmm::CompleteOneOutput()) std::this_thread::yield();
    }
  });
  std::vector<char> message(5000, 0x55);
  message.front() = '\xF0';
  message.back() = '\xF7';
  MIDIHDR header;
  header.lpData = message.data();
  header.dwBufferLength = static_cast<std::uint32_t>(message.size());
  EXPECT_EQ(port.SendLong(&header), 1);
  bStop = true;
  service.join();
  ASSERT_EQ(fakewinmm::SentMessages().size(), 1u);
  EXPECT_EQ(fakewinmm::SentMessages()[0].size(), message.size());
  port.Close();
}

TEST_F(WinMMTranslation, SendThatNeverCompletesIsTakenBackByReset) {
  const TimingTable timing = g_DefaultTiming.Scaled(0.01);  // gives up after about 10 ms
  CMidiOutPort port(midi, timing);
  ASSERT_EQ(port.Open(0), 1);
  char bytes[] = {'\xF0', 0x7D, '\xF7'};
  MIDIHDR header;
  header.lpData = bytes;
  header.dwBufferLength = sizeof bytes;
  EXPECT_EQ(port.SendLong(&header), 0);
  EXPECT_EQ(fakewinmm::PendingOutputs(), 0);
  EXPECT_TRUE(fakewinmm::SentMessages().empty());
  port.Close();
}

TEST_F(WinMMTranslation, InputPortReceivesHandsTheBufferBackAndClosesCleanly) {
  CMidiInPort port(midi);
  port.m_nDeviceId = 0;
  ASSERT_EQ(port.Open(), 1);
  EXPECT_EQ(fakewinmm::QueuedInputs(), 1);

  const Bytes first = {0xF0, 0x43, 0x10, 0xF7}, second = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7};
  for (const Bytes& message : {first, second}) {
    ASSERT_TRUE(fakewinmm::Deliver(message));
    EXPECT_EQ(fakewinmm::QueuedInputs(), 1) << "the notification hands the buffer back";
    ReceivedMessage* pMessage = port.Peek();
    ASSERT_NE(pMessage, nullptr);
    EXPECT_EQ(Bytes(pMessage->m_pData.get(), pMessage->m_pData.get() + pMessage->m_nLength), message);
    port.Pop();
  }
  port.Close();
  EXPECT_EQ(fakewinmm::QueuedInputs(), 0);
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(WinMMTranslation, InputBufferGivenBackByResetReportsNoBytes) {
  HMIDIIN hIn = nullptr;
  struct Seen {
    std::uint32_t nMsg = 0, nRecorded = 99, nFlags = 0;
    MIDIHDR* pHeader = nullptr;
  } seen;
  auto callback = [](HMIDIIN, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1, std::uintptr_t) {
    auto* pSeen = reinterpret_cast<Seen*>(dwInstance);
    pSeen->nMsg = wMsg;
    pSeen->pHeader = reinterpret_cast<MIDIHDR*>(dwParam1);
    pSeen->nRecorded = pSeen->pHeader->dwBytesRecorded;
    pSeen->nFlags = pSeen->pHeader->dwFlags;
  };
  ASSERT_EQ(midi.InOpen(&hIn, 0, callback, reinterpret_cast<std::uintptr_t>(&seen)), MMSYSERR_NOERROR);
  char buffer[64];
  MIDIHDR header;
  header.lpData = buffer;
  header.dwBufferLength = sizeof buffer;
  ASSERT_EQ(midi.InPrepareHeader(hIn, &header, 64), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.InAddBuffer(hIn, &header, 64), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.InStart(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InUnprepareHeader(hIn, &header, 64), MIDIERR_STILLPLAYING);
  ASSERT_EQ(midi.InReset(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(seen.nMsg, MIM_LONGDATA);
  EXPECT_EQ(seen.pHeader, &header);  // the caller's header, not the system's
  EXPECT_EQ(seen.nRecorded, 0u);
  EXPECT_NE(seen.nFlags & MHDR_DONE, 0u);
  EXPECT_EQ(midi.InUnprepareHeader(hIn, &header, 64), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InClose(hIn), MMSYSERR_NOERROR);
}

}  // namespace
