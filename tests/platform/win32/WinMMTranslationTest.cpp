// CWinMMMidiServices over a stand-in for the system's calls (FakeWinMM): the portable header and
// the system's one are kept apart and in step: completion is reported into the caller's header,
// the system's header lives while it is queued and is freed once unprepared, and the program's
// ports work through the translation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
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

// Output that the system completes inside midiOutLongMsg, as Wine's does: done when the call
// returns, and the port's send succeeds.
TEST_F(WinMMTranslation, OutputCompletedInsideTheCall) {
  fakewinmm::CompleteOutputsInCall(true);
  HMIDIOUT hOut = nullptr;
  ASSERT_EQ(midi.OutOpen(&hOut, 0), MMSYSERR_NOERROR);
  char bytes[] = {'\xF0', 0x05, '\xF7'};
  MIDIHDR header;
  header.lpData = bytes;
  header.dwBufferLength = sizeof bytes;
  ASSERT_EQ(midi.OutPrepareHeader(hOut, &header, 64), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.OutLongMsg(hOut, &header, 64), MMSYSERR_NOERROR);
  EXPECT_EQ(header.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
  EXPECT_EQ(midi.OutUnprepareHeader(hOut, &header, 64), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.OutClose(hOut), MMSYSERR_NOERROR);

  CMidiOutPort port(midi, g_DefaultTiming);
  ASSERT_EQ(port.Open(0), 1);
  EXPECT_EQ(port.SendLong(&header), 1);
  EXPECT_EQ(fakewinmm::SentMessages().size(), 2u);
  port.Close();
}

// What the caller's notification sees, and its buffer handed back on request.
struct InputRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> messages;
  int nEmpty = 0;
  MIDIHDR* pReturned = nullptr;  // the last buffer given back

  static void Callback(HMIDIIN, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                       std::uintptr_t) {
    auto* self = reinterpret_cast<InputRecord*>(dwInstance);
    auto* pHdr = reinterpret_cast<MIDIHDR*>(dwParam1);
    if (wMsg != MIM_LONGDATA) return;
    {
      std::lock_guard lock(self->mutex);
      if (pHdr->dwBytesRecorded == 0)
        ++self->nEmpty;
      else
        self->messages.emplace_back(pHdr->lpData, pHdr->lpData + pHdr->dwBytesRecorded);
      self->pReturned = pHdr;
    }
    self->changed.notify_all();
  }
  bool WaitFor(std::size_t nMessages) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= nMessages; });
  }
};

// The system drops input that finds no buffer queued. Messages that come while the caller has not
// yet handed its one buffer back go into buffers the backend keeps queued, and reach the caller's
// buffer one by one, in order, as it hands it back.
TEST_F(WinMMTranslation, MessagesThatComeWhileTheCallersBufferIsOutWaitForIt) {
  InputRecord record;
  HMIDIIN hIn = nullptr;
  ASSERT_EQ(midi.InOpen(&hIn, 0, &InputRecord::Callback, reinterpret_cast<std::uintptr_t>(&record)), MMSYSERR_NOERROR);
  char buffer[64];
  MIDIHDR header;
  header.lpData = buffer;
  header.dwBufferLength = sizeof buffer;
  ASSERT_EQ(midi.InPrepareHeader(hIn, &header, 64), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.InAddBuffer(hIn, &header, 64), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.InStart(hIn), MMSYSERR_NOERROR);

  const std::vector<Bytes> sent = {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0x02, 0xF7}, {0xF0, 0x03, 0x03, 0x03, 0xF7}};
  for (const Bytes& message : sent) EXPECT_TRUE(fakewinmm::Deliver(message)) << "dropped by the system";
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_TRUE(record.WaitFor(i + 1));
    {
      std::lock_guard lock(record.mutex);
      ASSERT_EQ(record.messages.size(), i + 1) << "only one buffer was handed over";
      EXPECT_EQ(record.messages[i], sent[i]);
    }
    ASSERT_EQ(midi.InAddBuffer(hIn, &header, 64), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(midi.InStop(hIn), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.InReset(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InUnprepareHeader(hIn, &header, 64), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InClose(hIn), MMSYSERR_NOERROR);
}

TEST_F(WinMMTranslation, InputPortReceivesHandsTheBufferBackAndClosesCleanly) {
  CMidiInPort port(midi);
  port.m_nDeviceId = 0;
  ASSERT_EQ(port.Open(), 1);
  EXPECT_GT(fakewinmm::QueuedInputs(), 1) << "the backend keeps buffers of its own queued";

  const Bytes first = {0xF0, 0x43, 0x10, 0xF7}, second = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7};
  for (const Bytes& message : {first, second}) {
    ASSERT_TRUE(fakewinmm::Deliver(message));
    ReceivedMessage* pMessage = port.Peek();
    ASSERT_NE(pMessage, nullptr);
    EXPECT_EQ(Bytes(pMessage->m_pData.get(), pMessage->m_pData.get() + pMessage->m_nLength), message);
    port.Pop();
  }
  port.Close();
  EXPECT_EQ(fakewinmm::QueuedInputs(), 0);
  EXPECT_FALSE(port.IsOpen());
}

// A reset gives the caller's buffer back, done with 0 bytes, and stops input (which Wine's reset
// does not): what comes before the next start is dropped.
TEST_F(WinMMTranslation, ResetReturnsTheBufferWithNoBytesAndStopsInput) {
  InputRecord record;
  HMIDIIN hIn = nullptr;
  ASSERT_EQ(midi.InOpen(&hIn, 0, &InputRecord::Callback, reinterpret_cast<std::uintptr_t>(&record)), MMSYSERR_NOERROR);
  char buffer[64];
  MIDIHDR header;
  header.lpData = buffer;
  header.dwBufferLength = sizeof buffer;
  ASSERT_EQ(midi.InPrepareHeader(hIn, &header, 64), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.InAddBuffer(hIn, &header, 64), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.InStart(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InUnprepareHeader(hIn, &header, 64), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midi.InClose(hIn), MIDIERR_STILLPLAYING);
  ASSERT_EQ(midi.InReset(hIn), MMSYSERR_NOERROR);
  {
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.nEmpty, 1);
    EXPECT_EQ(record.pReturned, &header);  // the caller's header, not the system's
  }
  EXPECT_EQ(header.dwBytesRecorded, 0u);
  EXPECT_EQ(header.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);

  ASSERT_EQ(midi.InAddBuffer(hIn, &header, 64), MMSYSERR_NOERROR);
  const Bytes before = {0xF0, 0x11, 0xF7}, after = {0xF0, 0x22, 0xF7};
  fakewinmm::Deliver(before);
  ASSERT_EQ(midi.InStart(hIn), MMSYSERR_NOERROR);
  ASSERT_TRUE(fakewinmm::Deliver(after));
  ASSERT_TRUE(record.WaitFor(1));
  {
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.messages.front(), after);
  }
  ASSERT_EQ(midi.InReset(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InUnprepareHeader(hIn, &header, 64), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InClose(hIn), MMSYSERR_NOERROR);
}

}  // namespace
