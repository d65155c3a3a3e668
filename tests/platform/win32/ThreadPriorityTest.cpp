// Thread priorities on Windows: a thread started at a priority runs at it from its first step,
// and the window's receive thread runs one step above normal while the worker runs at normal.
#include <windows.h>

#include "platform/win32/Win32Names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "app/CTarnUpdatorDlg.h"
#include "platform/Sync.h"
#include "platform/virtual/VirtualMidiBus.h"
#include "protocol/Messages.h"
#include "res/Resource.h"
#include "tests/support/RecordingDialog.h"
#include "tests/support/TestImages.h"

namespace {

TEST(ThreadPriority, AThreadRunsAtItsPriorityFromTheStart) {
  const struct {
    ThreadPriority priority;
    int nExpected;
  } cases[] = {{ThreadPriority::AboveNormal, THREAD_PRIORITY_ABOVE_NORMAL},
               {ThreadPriority::Normal, THREAD_PRIORITY_NORMAL}};
  for (const auto& c : cases) {
    int nSeen = -100;
    StartThread(c.priority, [&nSeen] { nSeen = ::GetThreadPriority(::GetCurrentThread()); }).join();
    EXPECT_EQ(nSeen, c.nExpected);
  }
}

// The virtual bus, noting the priority of the thread that sends each message (first byte after
// the manufacturer or the universal header tells which message it is).
class CPriorityNotingBus final : public MidiServices {
 public:
  struct Send {
    std::vector<std::uint8_t> bytes;
    int nPriority;
  };
  CVirtualMidiBus bus;

  std::vector<Send> Sends() {
    std::lock_guard lock(m_mutex);
    return m_sends;
  }

  std::uint32_t OutGetNumDevs() override { return bus.OutGetNumDevs(); }
  std::uint32_t InGetNumDevs() override { return bus.InGetNumDevs(); }
  MMRESULT OutGetDevCaps(std::uint32_t n, MIDIOUTCAPS* p, std::uint32_t cb) override {
    return bus.OutGetDevCaps(n, p, cb);
  }
  MMRESULT InGetDevCaps(std::uint32_t n, MIDIINCAPS* p, std::uint32_t cb) override {
    return bus.InGetDevCaps(n, p, cb);
  }
  MMRESULT OutOpen(HMIDIOUT* ph, std::uint32_t n, MidiOutProc p = nullptr, std::uintptr_t dw = 0) override {
    return bus.OutOpen(ph, n, p, dw);
  }
  MMRESULT OutClose(HMIDIOUT h) override { return bus.OutClose(h); }
  MMRESULT OutPrepareHeader(HMIDIOUT h, MIDIHDR* p, std::uint32_t cb) override {
    return bus.OutPrepareHeader(h, p, cb);
  }
  MMRESULT OutUnprepareHeader(HMIDIOUT h, MIDIHDR* p, std::uint32_t cb) override {
    return bus.OutUnprepareHeader(h, p, cb);
  }
  MMRESULT OutLongMsg(HMIDIOUT h, MIDIHDR* p, std::uint32_t cb) override {
    {
      std::lock_guard lock(m_mutex);
      const auto* pData = reinterpret_cast<const std::uint8_t*>(p->lpData);
      m_sends.push_back({{pData, pData + p->dwBufferLength}, ::GetThreadPriority(::GetCurrentThread())});
    }
    return bus.OutLongMsg(h, p, cb);
  }
  MMRESULT OutReset(HMIDIOUT h) override { return bus.OutReset(h); }
  MMRESULT InOpen(HMIDIIN* ph, std::uint32_t n, MidiInProc pCallback, std::uintptr_t dwInstance) override {
    return bus.InOpen(ph, n, pCallback, dwInstance);
  }
  MMRESULT InClose(HMIDIIN h) override { return bus.InClose(h); }
  MMRESULT InPrepareHeader(HMIDIIN h, MIDIHDR* p, std::uint32_t cb) override { return bus.InPrepareHeader(h, p, cb); }
  MMRESULT InUnprepareHeader(HMIDIIN h, MIDIHDR* p, std::uint32_t cb) override {
    return bus.InUnprepareHeader(h, p, cb);
  }
  MMRESULT InAddBuffer(HMIDIIN h, MIDIHDR* p, std::uint32_t cb) override { return bus.InAddBuffer(h, p, cb); }
  MMRESULT InStart(HMIDIIN h) override { return bus.InStart(h); }
  MMRESULT InStop(HMIDIIN h) override { return bus.InStop(h); }
  MMRESULT InReset(HMIDIIN h) override { return bus.InReset(h); }

 private:
  std::mutex m_mutex;
  std::vector<Send> m_sends;
};

// "Version Check" opens the ports and its worker sends the IdentityRequest; the device's own
// identity request is answered by the receive thread. The answer goes out above normal, the
// worker's request at normal.
TEST(ThreadPriority, TheReceiveThreadRunsAboveNormal) {
  CPriorityNotingBus midi;
  const std::uint32_t nIn = midi.bus.AddInputDevice("VEXO KTD-4 MIDIIN2");
  midi.bus.AddOutputDevice("Synth", [](std::span<const std::uint8_t>) {});
  midi.bus.AddOutputDevice("VEXO KTD-4 MIDIOUT2", [](std::span<const std::uint8_t>) {});
  CTestImageStore images;
  TimingTable timing = g_DefaultTiming.Scaled(0.01);
  timing.identityWait = std::chrono::seconds(30);  // the worker waits while the test acts
  CTarnUpdatorDlg dlg(midi, images, timing, 1);
  CRecordingDialog host;
  host.Open(dlg);
  host.Click(IDC_VERSIONCHECK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (midi.Sends().empty() && std::chrono::steady_clock::now() < deadline) ::Sleep(1);
  ASSERT_TRUE(midi.bus.SendToHost(nIn, std::span<const std::uint8_t>(g_IdentityRequest, sysex::IDENTITY_REQUEST_SIZE)));
  while (midi.Sends().size() < 2 && std::chrono::steady_clock::now() < deadline) ::Sleep(1);
  host.Close();
  const auto sends = midi.Sends();
  ASSERT_GE(sends.size(), 2u);
  EXPECT_EQ(sends[0].bytes.size(), sysex::IDENTITY_REQUEST_SIZE);  // the worker's request
  EXPECT_EQ(sends[0].nPriority, THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(sends[1].bytes.size(), sysex::IDENTITY_REPLY_SIZE);  // the receive thread's answer
  EXPECT_EQ(sends[1].nPriority, THREAD_PRIORITY_ABOVE_NORMAL);
}

}  // namespace
