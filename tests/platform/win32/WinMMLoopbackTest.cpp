// The WinMM backend against a real WinMM: Wine's, over the kernel's ALSA sequencer, in the virtual
// machine of tools/test-stages/70-winmm-vm.sh. Two echo devices must exist before this program
// starts (Wine reads the port list once, at the first WinMM call):
//   device-sim --alsa --windows-names --echo             ("VEXO KTD-4 MIDIIN2" / "MIDIOUT2")
//   device-sim --alsa --windows-names --unit 2 --echo    ("VEXO KTD-4 (2) MIDIIN2 (2)" / ...)
// Each sends every SysEx it receives on its MIDIOUT2 port straight back on its MIDIIN2 port. Without
// them every case fails: this executable exists to test against a real WinMM, so the stage runs it
// and ctest does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/CTarnUpdatorDlg.h"
#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "platform/Timing.h"
#include "platform/win32/WinMMMidiServices.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "tests/platform/midi-contract/MidiTestSupport.h"
#include "tests/support/RecordingDialog.h"
#include "tests/support/TestImages.h"

namespace {

using namespace miditest;

const std::string UNIT1_IN = "VEXO KTD-4 MIDIIN2";
const std::string UNIT1_OUT = "VEXO KTD-4 MIDIOUT2";
const std::string UNIT2_IN = "VEXO KTD-4 (2) MIDIIN2 (2)";
const std::string UNIT2_OUT = "VEXO KTD-4 (2) MIDIOUT2 (2)";

// The largest message the program sends: a 2,048-byte block.
constexpr std::size_t LARGEST_SENT = 2359;

class WinMMLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log.pServices = &m_midi;
    m_nOut = FindDevice(m_midi, false, UNIT1_OUT);
    m_nIn = FindDevice(m_midi, true, UNIT1_IN);
    ASSERT_GE(m_nOut, 0) << "no \"" << UNIT1_OUT << "\": start the echo devices before this program";
    ASSERT_GE(m_nIn, 0) << "no \"" << UNIT1_IN << "\"";
  }

  void OpenPair(HMIDIOUT* phOut, HMIDIIN* phIn) {
    ASSERT_EQ(m_midi.OutOpen(phOut, static_cast<std::uint32_t>(m_nOut)), MMSYSERR_NOERROR);
    ASSERT_EQ(m_midi.InOpen(phIn, static_cast<std::uint32_t>(m_nIn), &InputLog::Callback,
                            reinterpret_cast<std::uintptr_t>(&m_log)),
              MMSYSERR_NOERROR);
  }

  void QueueInput(HMIDIIN hIn, MIDIHDR& hdr, std::vector<char>& buffer) {
    hdr.lpData = buffer.data();
    hdr.dwBufferLength = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(m_midi.InPrepareHeader(hIn, &hdr, HDR), MMSYSERR_NOERROR);
    ASSERT_EQ(m_midi.InAddBuffer(hIn, &hdr, HDR), MMSYSERR_NOERROR);
  }

  MMRESULT Send(HMIDIOUT hOut, const Bytes& message, MIDIHDR& hdr) {
    hdr.lpData = const_cast<char*>(reinterpret_cast<const char*>(message.data()));
    hdr.dwBufferLength = static_cast<std::uint32_t>(message.size());
    hdr.dwFlags = 0;
    const MMRESULT r = m_midi.OutPrepareHeader(hOut, &hdr, HDR);
    if (r != MMSYSERR_NOERROR) return r;
    return m_midi.OutLongMsg(hOut, &hdr, HDR);
  }

  static bool Done(const MIDIHDR& hdr) { return (hdr.dwFlags.load() & MHDR_DONE) != 0; }

  CWinMMMidiServices m_midi;
  InputLog m_log;
  int m_nOut = -1;
  int m_nIn = -1;
};

// The message the program's input port holds next, or nullopt when none comes in time (a second
// thread wakes the port, so a lost message fails the test instead of hanging it).
std::optional<Bytes> NextMessage(CMidiInPort& in, std::chrono::milliseconds nWait = PATIENCE) {
  std::mutex mutex;
  std::condition_variable cv;
  bool bDone = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, nWait, [&] { return bDone; })) in.WakeConsumer();
  });
  ReceivedMessage* pMessage = in.Peek();
  std::optional<Bytes> message;
  if (pMessage != nullptr) {
    message = Bytes(pMessage->m_pData.get(), pMessage->m_pData.get() + pMessage->m_nLength);
    in.Pop();
  }
  {
    std::lock_guard lock(mutex);
    bDone = true;
  }
  cv.notify_one();
  watchdog.join();
  return message;
}

// Wine presents each sequencer port by its name alone when client and port do not fit together
// in 31 characters: the echo devices' ports appear under the names a Windows driver gives, each
// once, and discovery finds unit 1 and unit 2 unchanged. With both attached, instance 1 finds
// several devices (unit 2's names hold the unsuffixed fragments too), instance 2 its own unit.
TEST_F(WinMMLoopback, PortsHaveWindowsNamesAndDiscoveryFindsEachUnit) {
  for (const bool bInput : {true, false}) {
    const std::vector<std::string> names = DeviceNames(m_midi, bInput);
    std::vector<std::string> device;
    std::copy_if(names.begin(), names.end(), std::back_inserter(device),
                 [](const std::string& n) { return n.find("VEXO KTD-4") != std::string::npos; });
    std::sort(device.begin(), device.end());
    const std::string kind = bInput ? "MIDIIN" : "MIDIOUT";
    EXPECT_EQ(device, (std::vector<std::string>{"VEXO KTD-4 (2) " + kind + "1 (2)", "VEXO KTD-4 (2) " + kind + "2 (2)",
                                                "VEXO KTD-4 " + kind + "1", "VEXO KTD-4 " + kind + "2"}));
  }

  const CTestImageStore images;
  struct Case {
    int nInstance;
    std::string expected;
    std::string in, out;
  };
  for (const Case& c : {Case{1, DEVICE_MULTIPLE_TEXT, "", ""}, Case{2, DEVICE_FOUND_TEXT, UNIT2_IN, UNIT2_OUT}}) {
    SCOPED_TRACE(c.nInstance);
    CRecordingDialog dialog;
    CTarnUpdatorDlg window(m_midi, images, g_DefaultTiming, c.nInstance);
    dialog.Open(window);
    EXPECT_EQ(dialog.Text(IDC_DEVICE), c.expected);
    if (!c.in.empty()) {
      EXPECT_EQ(dialog.List(IDC_MIDIIN).at(static_cast<std::size_t>(dialog.Selection(IDC_MIDIIN))), c.in);
      EXPECT_EQ(dialog.List(IDC_MIDIOUT).at(static_cast<std::size_t>(dialog.Selection(IDC_MIDIOUT))), c.out);
    }
    dialog.Close();
  }
}

// Each size of the backends' common list goes to the echo device and back whole, in one buffer:
// from the shortest message through the 256-byte events the device sends in to the largest
// message the program sends.
// Completion is reported into the caller's header.
TEST_F(WinMMLoopback, SysexUpToTheLargestTheProgramSendsGoesBothWaysWhole) {
  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  OpenPair(&hOut, &hIn);
  MIDIHDR inHdr;
  std::vector<char> buffer(MIDI_IN_BUFFER_SIZE);
  QueueInput(hIn, inHdr, buffer);
  ASSERT_EQ(m_midi.InStart(hIn), MMSYSERR_NOERROR);

  for (const std::size_t nLength : MESSAGE_SIZES) {
    if (nLength > LARGEST_SENT) break;
    SCOPED_TRACE(nLength);
    const Bytes message = Sysex(nLength, static_cast<std::uint8_t>(nLength));
    const std::size_t nBefore = m_log.PieceCount();
    MIDIHDR hdr;
    ASSERT_EQ(Send(hOut, message, hdr), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitUntil([&] { return Done(hdr); }));
    EXPECT_EQ(hdr.dwFlags.load() & MHDR_INQUEUE, 0u);
    EXPECT_EQ(m_midi.OutUnprepareHeader(hOut, &hdr, HDR), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitUntil([&] { return m_log.PieceCount() > nBefore; }));
    std::lock_guard lock(m_log.mutex);
    ASSERT_EQ(m_log.pieces.size(), nBefore + 1);
    EXPECT_EQ(m_log.pieces.back(), message);
  }
  ASSERT_EQ(m_midi.InStop(hIn), MMSYSERR_NOERROR);
  ASSERT_EQ(m_midi.InReset(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(m_midi.InUnprepareHeader(hIn, &inHdr, HDR), MMSYSERR_NOERROR);
  EXPECT_EQ(m_midi.InClose(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(m_midi.OutClose(hOut), MMSYSERR_NOERROR);
}

// A reset gives the queued buffer back at once, done with 0 bytes, and the input works again
// after the next start.
TEST_F(WinMMLoopback, ResetReturnsTheBufferEmptyAndInputWorksAfterwards) {
  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  OpenPair(&hOut, &hIn);
  MIDIHDR inHdr;
  std::vector<char> buffer(MIDI_IN_BUFFER_SIZE);
  QueueInput(hIn, inHdr, buffer);
  ASSERT_EQ(m_midi.InStart(hIn), MMSYSERR_NOERROR);

  ASSERT_EQ(m_midi.InReset(hIn), MMSYSERR_NOERROR);
  {
    std::lock_guard lock(m_log.mutex);
    EXPECT_EQ(m_log.nZeroReturns, 1);
    EXPECT_TRUE(m_log.pieces.empty());
  }
  EXPECT_EQ(inHdr.dwFlags.load() & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
  EXPECT_EQ(m_midi.InUnprepareHeader(hIn, &inHdr, HDR), MMSYSERR_NOERROR);

  QueueInput(hIn, inHdr, buffer);
  ASSERT_EQ(m_midi.InStart(hIn), MMSYSERR_NOERROR);
  const Bytes message = Sysex(20, 2);
  MIDIHDR hdr;
  ASSERT_EQ(Send(hOut, message, hdr), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return m_log.PieceCount() > 0; }));
  {
    std::lock_guard lock(m_log.mutex);
    EXPECT_EQ(m_log.pieces, std::vector<Bytes>{message});
  }

  ASSERT_EQ(m_midi.InStop(hIn), MMSYSERR_NOERROR);
  ASSERT_EQ(m_midi.InReset(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(m_midi.InUnprepareHeader(hIn, &inHdr, HDR), MMSYSERR_NOERROR);
  EXPECT_EQ(m_midi.InClose(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(m_midi.OutClose(hOut), MMSYSERR_NOERROR);
}

// The program's own ports, opened and closed again as every "Execute" and "Version Check" does:
// each send returns once done and the echo is queued whole.
TEST_F(WinMMLoopback, ProgramPortsReopenedAndEachAnswerQueuedWhole) {
  CMidiOutPort out(m_midi, g_DefaultTiming);
  CMidiInPort in(m_midi);
  for (int nRound = 0; nRound < 3; ++nRound) {
    SCOPED_TRACE(nRound);
    ASSERT_EQ(out.Open(m_nOut), 1);
    in.m_nDeviceId = m_nIn;
    ASSERT_EQ(in.Open(), 1);
    for (int i = 0; i < 10; ++i) {
      const Bytes message = Sysex(LARGEST_SENT, static_cast<std::uint8_t>(nRound * 10 + i));
      MIDIHDR hdr;
      hdr.lpData = const_cast<char*>(reinterpret_cast<const char*>(message.data()));
      hdr.dwBufferLength = static_cast<std::uint32_t>(message.size());
      ASSERT_EQ(out.SendLong(&hdr), 1);
      EXPECT_EQ(NextMessage(in), message);
    }
    in.Close();
    EXPECT_EQ(out.Close(), 1);
  }
}

// Answers that follow each other closely (a read answered in several replies, the device's own
// request right after an answer) all reach the program's queue, in order, although the program
// hands its one buffer back only after it has copied the previous message.
TEST_F(WinMMLoopback, MessagesInQuickSuccessionAllReachTheProgram) {
  CMidiOutPort out(m_midi, g_DefaultTiming);
  CMidiInPort in(m_midi);
  ASSERT_EQ(out.Open(m_nOut), 1);
  in.m_nDeviceId = m_nIn;
  ASSERT_EQ(in.Open(), 1);
  std::vector<Bytes> sent;
  for (int i = 0; i < 16; ++i) {
    sent.push_back(Sysex(i % 2 == 0 ? 7 : 300, static_cast<std::uint8_t>(i)));
    MIDIHDR hdr;
    hdr.lpData = reinterpret_cast<char*>(sent.back().data());
    hdr.dwBufferLength = static_cast<std::uint32_t>(sent.back().size());
    ASSERT_EQ(out.SendLong(&hdr), 1);
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<Bytes> message = NextMessage(in);
    ASSERT_TRUE(message.has_value()) << "lost";
    EXPECT_EQ(*message, sent[i]);
  }
  in.Close();
  out.Close();
}

}  // namespace
