// The JACK backend against a real jackd (dummy backend, sync mode), one server per case, with a
// peer client shaped like a device bridged by a2jmidid (JackDevicePeer.h): what only JACK has
// (port buffers, the server's end, the choice of backend). What every backend does is tested by
// the contract suite, JackContractTest.cpp.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "JackDevicePeer.h"
#include "JackServer.h"
#include "tests/platform/midi-contract/MidiTestSupport.h"
#include "platform/jack/JackMidiServices.h"
#include "platform/linux/LinuxMidi.h"

namespace {

using namespace miditest;

class JackBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CJackServer::Available()) {
      if (std::getenv("CI") != nullptr) FAIL() << "jackd is not installed (tools/deps/linuxmidi.txt)";
      GTEST_SKIP() << "jackd is not installed";
    }
    std::string why;
    ASSERT_TRUE(m_server.Start(&why)) << why;
    ASSERT_TRUE(m_peer.Open(&why)) << why;
    m_pServices = CJackMidiServices::Connect("Updater");
    ASSERT_NE(m_pServices, nullptr);
    m_log.pServices = m_pServices.get();
  }

  // Opens our output to the peer's MIDI 2 and our input from it.
  void OpenPair(HMIDIOUT* phOut, HMIDIIN* phIn) {
    const int nOut = FindDevice(*m_pServices, false, "VEXO KTD-4 MIDIOUT2");
    const int nIn = FindDevice(*m_pServices, true, "VEXO KTD-4 MIDIIN2");
    ASSERT_GE(nOut, 0);
    ASSERT_GE(nIn, 0);
    ASSERT_EQ(m_pServices->OutOpen(phOut, static_cast<std::uint32_t>(nOut)), MMSYSERR_NOERROR);
    if (phIn != nullptr) {
      ASSERT_EQ(m_pServices->InOpen(phIn, static_cast<std::uint32_t>(nIn), &InputLog::Callback,
                                    reinterpret_cast<std::uintptr_t>(&m_log)),
                MMSYSERR_NOERROR);
    }
  }

  void StartInput(HMIDIIN hIn, MIDIHDR& hdr, std::vector<char>& buffer) {
    hdr.lpData = buffer.data();
    hdr.dwBufferLength = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(m_pServices->InPrepareHeader(hIn, &hdr, HDR), MMSYSERR_NOERROR);
    ASSERT_EQ(m_pServices->InAddBuffer(hIn, &hdr, HDR), MMSYSERR_NOERROR);
    ASSERT_EQ(m_pServices->InStart(hIn), MMSYSERR_NOERROR);
  }

  MMRESULT Send(HMIDIOUT hOut, const Bytes& message, MIDIHDR& hdr) {
    hdr.lpData = const_cast<char*>(reinterpret_cast<const char*>(message.data()));
    hdr.dwBufferLength = static_cast<std::uint32_t>(message.size());
    hdr.dwFlags = 0;
    const MMRESULT r = m_pServices->OutPrepareHeader(hOut, &hdr, HDR);
    if (r != MMSYSERR_NOERROR) return r;
    return m_pServices->OutLongMsg(hOut, &hdr, HDR);
  }

  CJackServer m_server;
  CDevicePeer m_peer;
  std::unique_ptr<CJackMidiServices> m_pServices;
  InputLog m_log;
};

TEST_F(JackBackend, EnumeratesOtherClientsPortsWithPresentedNames) {
  std::vector<std::string> ins, outs;
  for (std::uint32_t i = 0; i < m_pServices->InGetNumDevs(); ++i) {
    MIDIINCAPS caps;
    ASSERT_EQ(m_pServices->InGetDevCaps(i, &caps, sizeof caps), MMSYSERR_NOERROR);
    ins.emplace_back(caps.szPname);
  }
  for (std::uint32_t i = 0; i < m_pServices->OutGetNumDevs(); ++i) {
    MIDIOUTCAPS caps;
    ASSERT_EQ(m_pServices->OutGetDevCaps(i, &caps, sizeof caps), MMSYSERR_NOERROR);
    outs.emplace_back(caps.szPname);
  }
  EXPECT_EQ(ins, (std::vector<std::string>{"VEXO KTD-4 MIDIIN2", "VEXO KTD-4 MIDIIN1"}));
  EXPECT_EQ(outs, (std::vector<std::string>{"VEXO KTD-4 MIDIOUT2"}));
  // For the report to support: the system, and each port's full JACK name beside its presented one.
  EXPECT_EQ(m_pServices->SystemName(), "JACK");
  const std::string peer = m_peer.ClientName() + ":";
  EXPECT_EQ(m_pServices->InSystemPortName(0), peer + PEER_CAPTURE);
  EXPECT_EQ(m_pServices->InSystemPortName(1), peer + PEER_CAPTURE_1);
  EXPECT_EQ(m_pServices->OutSystemPortName(0), peer + PEER_PLAYBACK);
  EXPECT_EQ(m_pServices->OutSystemPortName(1), "");

  // Our own ports are never listed.
  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  OpenPair(&hOut, &hIn);
  EXPECT_EQ(m_pServices->InGetNumDevs(), 2u);
  EXPECT_EQ(m_pServices->OutGetNumDevs(), 1u);
  MIDIOUTCAPS caps;
  EXPECT_EQ(m_pServices->OutGetDevCaps(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  HMIDIOUT hBad = nullptr;
  EXPECT_EQ(m_pServices->OutOpen(&hBad, 0xFFFFFFFFu), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(m_pServices->InClose(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(m_pServices->OutClose(hOut), MMSYSERR_NOERROR);
}

TEST_F(JackBackend, DoneOnlyOnceWrittenIntoAPortBuffer) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  const std::uint32_t nMax = m_pServices->MaxMessageSize();
  ASSERT_GT(nMax, 8200u);
  // Three messages that each take more than half a port buffer: one per cycle.
  const std::size_t nLength = nMax / 2 + 64;
  std::vector<Bytes> messages;
  for (int i = 0; i < 3; ++i) messages.push_back(Sysex(nLength, static_cast<std::uint8_t>(i)));
  MIDIHDR hdrs[3];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(hOut, messages[static_cast<std::size_t>(i)], hdrs[i]), MMSYSERR_NOERROR);
  jack_nframes_t seenDone[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return (hdrs[i].dwFlags.load() & MHDR_DONE) != 0; }));
    seenDone[i] = m_peer.FrameTime();
  }
  ASSERT_TRUE(WaitUntil([&] { return m_peer.Collect().size() >= 3; }));
  const auto& received = m_peer.Collect();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(received[static_cast<std::size_t>(i)].bytes, messages[static_cast<std::size_t>(i)]);
    // Done was seen no earlier than the cycle that carried the message to the device.
    EXPECT_GE(static_cast<std::int32_t>(seenDone[i] - received[static_cast<std::size_t>(i)].nCycleStart), 0) << i;
    if (i > 0) {
      EXPECT_GT(received[static_cast<std::size_t>(i)].nCycleStart,
                received[static_cast<std::size_t>(i - 1)].nCycleStart);
    }
  }
}

TEST_F(JackBackend, TooLargeMessageFailsAtOnce) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  const std::uint32_t nMax = m_pServices->MaxMessageSize();
  ASSERT_GT(nMax, 0u);
  const Bytes tooLarge = Sysex(nMax + 1);
  MIDIHDR hdr;
  EXPECT_EQ(Send(hOut, tooLarge, hdr), MMSYSERR_INVALPARAM);
  EXPECT_EQ(hdr.dwFlags.load() & (MHDR_DONE | MHDR_INQUEUE), 0u);
  const Bytes largest = Sysex(nMax);
  MIDIHDR hdr2;
  ASSERT_EQ(Send(hOut, largest, hdr2), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return (hdr2.dwFlags.load() & MHDR_DONE) != 0; }));
  ASSERT_TRUE(WaitUntil([&] { return !m_peer.Collect().empty(); }));
  EXPECT_EQ(m_peer.Collect().back().bytes, largest);
}

TEST_F(JackBackend, PortGoneMakesSendsFail) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  // The device's port disappears (unplugged): the peer client goes.
  m_peer.Close();
  const Bytes message = Sysex(100);
  MIDIHDR hdr;
  ASSERT_TRUE(WaitUntil([&] {
    hdr.dwFlags = 0;
    const MMRESULT r = Send(hOut, message, hdr);
    if (r == MMSYSERR_NOERROR) {
      WaitUntil([&] { return (hdr.dwFlags.load() & MHDR_DONE) != 0; }, std::chrono::milliseconds(100));
      m_pServices->OutReset(hOut);
      return false;
    }
    return r == MIDIERR_NOTREADY;
  }));
  EXPECT_EQ(m_pServices->OutClose(hOut), MMSYSERR_NOERROR);
}

// The server ends (SIGTERM) or crashes (SIGKILL) while a message waits and an input is open.
TEST_F(JackBackend, ServerDyingMakesSendsFailWithoutHanging) {
  for (const int nSignal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(nSignal);
    if (nSignal != SIGTERM) {
      m_pServices.reset();
      m_peer.Close();
      std::string why;
      ASSERT_TRUE(m_server.Start(&why)) << why;
      ASSERT_TRUE(m_peer.Open(&why)) << why;
      m_pServices = CJackMidiServices::Connect("Updater");
      ASSERT_NE(m_pServices, nullptr);
      m_log.pServices = m_pServices.get();
    }
    HMIDIOUT hOut = nullptr;
    HMIDIIN hIn = nullptr;
    OpenPair(&hOut, &hIn);
    MIDIHDR inHdr;
    std::vector<char> buffer(8192);
    StartInput(hIn, inHdr, buffer);

    m_server.Kill(nSignal);
    ASSERT_TRUE(WaitUntil([&] { return !m_pServices->IsServerRunning(); }));
    const Bytes message = Sysex(2359);
    MIDIHDR hdr;
    EXPECT_EQ(Send(hOut, message, hdr), MIDIERR_NOTREADY);
    EXPECT_EQ(m_pServices->OutGetNumDevs(), 0u);
    HMIDIOUT hAgain = nullptr;
    EXPECT_EQ(m_pServices->OutOpen(&hAgain, 0), MIDIERR_NOTREADY);
    const auto start = Clock::now();
    EXPECT_EQ(m_pServices->OutReset(hOut), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->OutUnprepareHeader(hOut, &hdr, HDR), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->OutClose(hOut), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->InStop(hIn), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->InReset(hIn), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->InUnprepareHeader(hIn, &inHdr, HDR), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->InClose(hIn), MMSYSERR_NOERROR);
    m_pServices.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(LinuxMidi, NoServerAndNoSequencerMeansNoDevices) {
  setenv("JACK_DEFAULT_SERVER", ("updater-test-none-" + std::to_string(getpid())).c_str(), 1);
  const auto start = Clock::now();
  LinuxMidi midi = OpenLinuxMidi();
  ASSERT_NE(midi.pServices, nullptr);
  EXPECT_NE(midi.kind, LinuxMidiKind::Jack);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // no server was started
  if (midi.kind == LinuxMidiKind::None) {
    EXPECT_EQ(midi.pServices->OutGetNumDevs(), 0u);
    EXPECT_EQ(midi.pServices->InGetNumDevs(), 0u);
    HMIDIOUT hOut = nullptr;
    EXPECT_NE(midi.pServices->OutOpen(&hOut, 0), MMSYSERR_NOERROR);
  }
}

// The order of the Linux MIDI systems, from what each path offers.
TEST(LinuxMidi, OrderFromWhereTheDeviceIsListed) {
  using K = LinuxMidiKind;
  struct Case {
    LinuxMidiPaths paths;  // sequencer, sequencer lists the device, JACK, JACK lists the device
    K expected;
  };
  const Case cases[] = {
      {{true, true, true, true}, K::AlsaSequencer},  // both list it: the sequencer loses nothing
      {{true, true, true, false}, K::AlsaSequencer},
      {{true, true, false, false}, K::AlsaSequencer},
      {{true, false, true, true}, K::Jack},  // only JACK reaches it (a device on JACK alone)
      {{false, false, true, true}, K::Jack},
      {{true, false, true, false}, K::AlsaSequencer},  // neither: where a device plugged in later appears
      {{true, false, false, false}, K::AlsaSequencer},
      {{false, false, true, false}, K::Jack},  // no sequencer (a container): JACK
      {{false, false, false, false}, K::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.paths.bSequencer << c.paths.bSequencerListsDevice << c.paths.bJack
                                      << c.paths.bJackListsDevice);
    EXPECT_EQ(ChooseLinuxMidi(c.paths), c.expected);
  }
}

TEST_F(JackBackend, SelectorPrefersARunningServer) {
  LinuxMidi midi = OpenLinuxMidi();
  EXPECT_EQ(midi.kind, LinuxMidiKind::Jack);
  EXPECT_EQ(FindDevice(*midi.pServices, true, "VEXO KTD-4 MIDIIN2") >= 0, true);
}

}  // namespace
