// The ALSA sequencer backend against the kernel's sequencer. Containers have none, so these run in
// the virtual machine of tools/vm/ (stage tools/test-stages/65-sequencer-vm.sh), which also loads
// the virtual raw MIDI cards: kernel clients that cut SysEx into events as a USB device's do.
// Peers are user-space clients named as a USB interface's (CSeqPeer). With no sequencer every case
// fails: this executable exists to test against a real one. What every backend does is tested by
// the contract suite (AlsaContractTest.cpp); here is what only the sequencer has.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>

#include "tests/platform/jack/JackServer.h"
#include "tests/platform/midi-contract/MidiTestSupport.h"
#include "SeqPeer.h"
#include "midi/ScanDevices.h"
#include "platform/alsa/AlsaMidiServices.h"
#include "platform/linux/LinuxMidi.h"

namespace {

using namespace miditest;

const std::string DEVICE = "VEXO KTD-4";

class AlsaBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SequencerAvailable()) << "no ALSA sequencer (/dev/snd/seq): run in tools/vm/run-in-vm.sh";
    std::string why;
    ASSERT_TRUE(m_peer.Open(DEVICE, 2, &why)) << why;
    m_pServices = CAlsaMidiServices::Open();
    ASSERT_NE(m_pServices, nullptr);
    m_log.pServices = m_pServices.get();
  }

  void OpenPair(HMIDIOUT* phOut, HMIDIIN* phIn, const std::string& out = DEVICE + " MIDIOUT2",
                const std::string& in = DEVICE + " MIDIIN2", InputLog* pLog = nullptr) {
    const int nOut = FindDevice(*m_pServices, false, out);
    ASSERT_GE(nOut, 0) << out;
    ASSERT_EQ(m_pServices->OutOpen(phOut, static_cast<std::uint32_t>(nOut)), MMSYSERR_NOERROR);
    if (phIn == nullptr) return;
    const int nIn = FindDevice(*m_pServices, true, in);
    ASSERT_GE(nIn, 0) << in;
    ASSERT_EQ(m_pServices->InOpen(phIn, static_cast<std::uint32_t>(nIn), &InputLog::Callback,
                                  reinterpret_cast<std::uintptr_t>(pLog != nullptr ? pLog : &m_log)),
              MMSYSERR_NOERROR);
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

  static bool Done(const MIDIHDR& hdr) { return (hdr.dwFlags.load() & MHDR_DONE) != 0; }

  void TearDown() override {
    m_pServices.reset();
    m_peer.Close();
  }

  CSeqPeer m_peer;
  std::unique_ptr<CAlsaMidiServices> m_pServices;
  InputLog m_log;
};

std::vector<std::string> WithDevice(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  std::copy_if(names.begin(), names.end(), std::back_inserter(found),
               [](const std::string& n) { return n.find(DEVICE) != std::string::npos; });
  return found;
}

// Two interfaces of the same make (a second client of the same name) are told apart as Windows
// does; the kernel's own clients keep their names; our own ports are never listed.
TEST_F(AlsaBackend, EnumeratesDevicePortsWithPresentedNames) {
  CSeqPeer second;
  std::string why;
  ASSERT_TRUE(second.Open(DEVICE, 2, &why)) << why;
  EXPECT_EQ(WithDevice(DeviceNames(*m_pServices, true)),
            (std::vector<std::string>{"VEXO KTD-4 MIDIIN1", "VEXO KTD-4 MIDIIN2", "VEXO KTD-4 (2) MIDIIN1 (2)",
                                      "VEXO KTD-4 (2) MIDIIN2 (2)"}));
  EXPECT_EQ(WithDevice(DeviceNames(*m_pServices, false)),
            (std::vector<std::string>{"VEXO KTD-4 MIDIOUT1", "VEXO KTD-4 MIDIOUT2", "VEXO KTD-4 (2) MIDIOUT1 (2)",
                                      "VEXO KTD-4 (2) MIDIOUT2 (2)"}));
  const std::vector<std::string> outs = DeviceNames(*m_pServices, false);
  EXPECT_NE(std::find(outs.begin(), outs.end(), "Midi Through:Midi Through Port-"), outs.end());  // 31 bytes
  // For the report to support: the system, and each port as the sequencer names it (client, port
  // and address) beside its presented name. The second unit's "MIDI 2" is its client's port 1.
  EXPECT_EQ(m_pServices->SystemName(), "ALSA sequencer");
  const std::string secondPort2 = DEVICE + ":" + DEVICE + " MIDI 2 [" + std::to_string(second.ClientId()) + ":1]";
  EXPECT_EQ(m_pServices->InSystemPortName(
                static_cast<std::uint32_t>(FindDevice(*m_pServices, true, "VEXO KTD-4 (2) MIDIIN2 (2)"))),
            secondPort2);
  EXPECT_EQ(m_pServices->OutSystemPortName(
                static_cast<std::uint32_t>(FindDevice(*m_pServices, false, "VEXO KTD-4 (2) MIDIOUT2 (2)"))),
            secondPort2);
  EXPECT_EQ(m_pServices->InSystemPortName(m_pServices->InGetNumDevs()), "");

  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  OpenPair(&hOut, &hIn);
  for (const bool bInput : {true, false})
    for (const std::string& name : DeviceNames(*m_pServices, bInput))
      EXPECT_EQ(name.find("Updater"), std::string::npos);
  MIDIOUTCAPS caps;
  EXPECT_EQ(m_pServices->OutGetDevCaps(m_pServices->OutGetNumDevs(), &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  HMIDIOUT hBad = nullptr;
  EXPECT_EQ(m_pServices->OutOpen(&hBad, 0xFFFFFFFFu), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(m_pServices->InClose(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(m_pServices->OutClose(hOut), MMSYSERR_NOERROR);
}

// What the backend sends reaches the device's queue in events of at most 256 bytes, as the
// kernel's own clients send (a larger event would not fit a default input pool).
TEST_F(AlsaBackend, SendsSysexInEventsOfAtMost256Bytes) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  for (const std::size_t nLength : {std::size_t{257}, std::size_t{2359}, std::size_t{20000}}) {
    SCOPED_TRACE(nLength);
    const Bytes message = Sysex(nLength, static_cast<std::uint8_t>(nLength));
    MIDIHDR hdr;
    ASSERT_EQ(Send(hOut, message, hdr), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitUntil([&] { return Done(hdr); }));
    ASSERT_TRUE(WaitUntil([&] { return !m_peer.Received(2).empty() && m_peer.Received(2).back() == message; }));
  }
  const std::vector<std::size_t> sizes = m_peer.EventSizes(2);
  EXPECT_FALSE(sizes.empty());
  for (const std::size_t n : sizes) EXPECT_LE(n, 256u);
}

// A message with nothing ahead of it on its port goes out on the sender's own thread: it is done
// when OutLongMsg returns, with no hand-off to the output thread. One that finds no room is left
// to the output thread, and OutLongMsg returns without waiting for the room.
TEST_F(AlsaBackend, SendsOnTheCallersThreadWhenNothingIsAhead) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  const Bytes first = Sysex(2359, 4);
  MIDIHDR hdr;
  ASSERT_EQ(Send(hOut, first, hdr), MMSYSERR_NOERROR);
  EXPECT_TRUE(Done(hdr));
  ASSERT_TRUE(WaitUntil([&] { return !m_peer.Received(2).empty(); }));
  EXPECT_EQ(m_peer.Received(2).back(), first);

  m_peer.SetReading(false);
  const Bytes messages[3] = {Sysex(2359, 5), Sysex(2359, 6), Sysex(2359, 7)};
  MIDIHDR hdrs[3];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(hOut, messages[i], hdrs[i]), MMSYSERR_NOERROR);
  EXPECT_FALSE(Done(hdrs[2]));  // no room while the device does not read, and nobody waited for it
  m_peer.SetReading(true);
  ASSERT_TRUE(WaitUntil([&] { return Done(hdrs[2]); }));
  ASSERT_TRUE(WaitUntil([&] { return !m_peer.Received(2).empty() && m_peer.Received(2).back() == messages[2]; }));
}

// MHDR_DONE means every event is in the device's queue: a device that has not read anything yet
// finds the whole message there.
TEST_F(AlsaBackend, DoneOnceTheWholeMessageIsInTheDevicesQueue) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  m_peer.SetReading(false);
  const Bytes message = Sysex(2359, 3);
  MIDIHDR hdr;
  ASSERT_EQ(Send(hOut, message, hdr), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return Done(hdr); }));
  EXPECT_GT(InputCellsInUse(DEVICE), 2359 / 28);
  m_peer.SetReading(true);
  ASSERT_TRUE(WaitUntil([&] { return !m_peer.Received(2).empty(); }));
  EXPECT_EQ(m_peer.Received(2).front(), message);
  EXPECT_EQ(m_peer.Overflows(), 0);
}

// A device's queue (a default input pool) holds one block sent as 256-byte events and part of a
// second; the second overflows it, and the kernel then empties it (the device's next read fails
// with ENOSPC), the first block included. The second is not done while there is no room, and
// reaches the device whole once it reads again.
TEST_F(AlsaBackend, MessageThatOverflowedTheDevicesQueueArrivesWholeAfterwards) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  m_peer.SetReading(false);
  const Bytes messages[2] = {Sysex(2359, 1), Sysex(2359, 2)};
  MIDIHDR hdrs[2];
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Send(hOut, messages[i], hdrs[i]), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return Done(hdrs[0]); }));
  EXPECT_FALSE(Done(hdrs[1]));  // no room while the device does not read
  m_peer.SetReading(true);
  ASSERT_TRUE(WaitUntil([&] { return Done(hdrs[1]); }));
  ASSERT_TRUE(WaitUntil([&] { return !m_peer.Received(2).empty(); }));
  EXPECT_GE(m_peer.Overflows(), 1);
  EXPECT_EQ(m_peer.Received(2), std::vector<Bytes>{messages[1]});
}

// Our own queue overflows while an input's message is half read: the kernel empties the queue, so
// the rest that follows the gap must not be joined to the first half.
TEST_F(AlsaBackend, OverflowOfOurQueueDiscardsTheUnfinishedMessage) {
  // Port 1 of the device carries the half message, port 2 the traffic that fills our queue while
  // the notification of port 2 holds the input thread.
  struct BlockingLog : InputLog {
    std::mutex gate;
    std::condition_variable cv;
    bool bEntered = false, bReleased = false;
    static void Callback(HMIDIIN h, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t p1,
                         std::uintptr_t p2) {
      auto* self = reinterpret_cast<BlockingLog*>(dwInstance);
      {
        std::unique_lock lock(self->gate);
        self->bEntered = true;
        self->cv.notify_all();
        self->cv.wait(lock, [&] { return self->bReleased; });
      }
      InputLog::Callback(h, wMsg, dwInstance, p1, p2);
    }
  } blocking;
  blocking.pServices = m_pServices.get();

  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn1 = nullptr, hIn2 = nullptr;
  OpenPair(&hOut, &hIn1, DEVICE + " MIDIOUT1", DEVICE + " MIDIIN1");
  const int nIn2 = FindDevice(*m_pServices, true, DEVICE + " MIDIIN2");
  ASSERT_GE(nIn2, 0);
  ASSERT_EQ(m_pServices->InOpen(&hIn2, static_cast<std::uint32_t>(nIn2), &BlockingLog::Callback,
                                reinterpret_cast<std::uintptr_t>(&blocking)),
            MMSYSERR_NOERROR);
  MIDIHDR hdr1, hdr2;
  std::vector<char> buffer1(8192), buffer2(8192);
  StartInput(hIn1, hdr1, buffer1);
  StartInput(hIn2, hdr2, buffer2);

  const Bytes whole = Sysex(600, 7);
  const Bytes firstHalf(whole.begin(), whole.begin() + 300);
  const Bytes rest(whole.begin() + 300, whole.end());
  ASSERT_EQ(m_peer.SendRaw(1, firstHalf, 256), 0);
  ASSERT_TRUE(WaitUntil([] { return InputCellsInUse("Updater") == 0; }));  // read into the backend
  ASSERT_EQ(m_peer.SendRaw(2, Sysex(10), 256), 0);
  {
    std::unique_lock lock(blocking.gate);
    ASSERT_TRUE(blocking.cv.wait_for(lock, PATIENCE, [&] { return blocking.bEntered; }));
  }
  // Fill our queue until the kernel refuses.
  int nResult = 0;
  for (int i = 0; i < 10000 && nResult == 0; ++i) nResult = m_peer.SendRaw(2, Sysex(256, 1), 256);
  EXPECT_EQ(nResult, -EAGAIN);
  {
    std::lock_guard lock(blocking.gate);
    blocking.bReleased = true;
  }
  blocking.cv.notify_all();
  ASSERT_TRUE(WaitUntil([] { return InputCellsInUse("Updater") == 0; }));  // emptied by the kernel
  ASSERT_EQ(m_peer.SendRaw(1, rest, 256), 0);
  const Bytes after = Sysex(20, 9);
  ASSERT_TRUE(m_peer.Send(1, after));
  ASSERT_TRUE(WaitUntil([&] { return m_log.PieceCount() >= 1; }));
  std::lock_guard lock(m_log.mutex);
  EXPECT_EQ(m_log.pieces, std::vector<Bytes>{after});
}

// A kernel client (a virtual raw MIDI card, as a USB device's port is) cuts what the device sends
// into events of at most 256 bytes; the backend joins them. What the program sends reaches the
// device's raw MIDI stream whole.
TEST_F(AlsaBackend, KernelClientOfARawMidiDevice) {
  std::string out, in;
  for (const std::string& name : DeviceNames(*m_pServices, false))
    if (name.rfind("Virtual Raw MIDI ", 0) == 0) {
      out = name;
      break;
    }
  ASSERT_FALSE(out.empty()) << "no virtual raw MIDI card (snd-virmidi)";
  in = out;
  // "Virtual Raw MIDI C-D:VirMIDI C-D": card C, device D.
  int nCard = -1, nDevice = -1;
  ASSERT_EQ(std::sscanf(out.c_str(), "Virtual Raw MIDI %d-%d", &nCard, &nDevice), 2);
  const std::string path = "/dev/snd/midiC" + std::to_string(nCard) + "D" + std::to_string(nDevice);
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0) << path;
  std::uint8_t none[1];
  [[maybe_unused]] const ssize_t nNone = read(fd, none, sizeof none);  // the card forwards once read from

  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  OpenPair(&hOut, &hIn, out, in);
  MIDIHDR inHdr;
  std::vector<char> buffer(8192);
  StartInput(hIn, inHdr, buffer);

  // Device to program.
  const Bytes fromDevice = Sysex(2359, 5);
  ASSERT_EQ(write(fd, fromDevice.data(), fromDevice.size()), static_cast<ssize_t>(fromDevice.size()));
  ASSERT_TRUE(WaitUntil([&] { return m_log.PieceCount() >= 1; }));
  {
    std::lock_guard lock(m_log.mutex);
    EXPECT_EQ(m_log.pieces, std::vector<Bytes>{fromDevice});
  }

  // Program to device.
  const Bytes toDevice = Sysex(2359, 6);
  MIDIHDR hdr;
  ASSERT_EQ(Send(hOut, toDevice, hdr), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return Done(hdr); }));
  Bytes stream;
  ASSERT_TRUE(WaitUntil([&] {
    std::uint8_t chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) stream.insert(stream.end(), chunk, chunk + n);
    return stream.size() >= toDevice.size();
  }));
  EXPECT_EQ(stream, toDevice);
  close(fd);
}

// The kernel client splits: seen by a second listener on the same raw MIDI device's port.
TEST_F(AlsaBackend, KernelClientsCutSysexInto256ByteEvents) {
  snd_seq_t* pSeq = nullptr;
  ASSERT_GE(snd_seq_open(&pSeq, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
  snd_seq_client_info_t* pInfo = nullptr;
  snd_seq_client_info_alloca(&pInfo);
  snd_seq_client_info_set_client(pInfo, -1);
  int nVirmidi = -1;
  while (snd_seq_query_next_client(pSeq, pInfo) >= 0)
    if (std::string(snd_seq_client_info_get_name(pInfo)).rfind("Virtual Raw MIDI ", 0) == 0) {
      nVirmidi = snd_seq_client_info_get_client(pInfo);
      break;
    }
  ASSERT_GE(nVirmidi, 0);
  int nCard = -1, nDevice = -1;
  ASSERT_EQ(std::sscanf(snd_seq_client_info_get_name(pInfo), "Virtual Raw MIDI %d-%d", &nCard, &nDevice), 2);
  snd_seq_close(pSeq);
  ASSERT_TRUE(m_peer.ListenTo(1, nVirmidi, 0));
  const std::string path = "/dev/snd/midiC" + std::to_string(nCard) + "D" + std::to_string(nDevice);
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0) << path;
  const Bytes message = Sysex(2359, 8);
  ASSERT_EQ(write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
  ASSERT_TRUE(WaitUntil([&] { return !m_peer.Received(1).empty(); }));
  EXPECT_EQ(m_peer.Received(1).front(), message);
  const std::vector<std::size_t> sizes = m_peer.EventSizes(1);
  EXPECT_EQ(sizes.size(), (message.size() + 255) / 256);
  for (const std::size_t n : sizes) EXPECT_LE(n, 256u);
  close(fd);
}

// The device goes (its client ends, as when it is unplugged): sends fail at once, nothing hangs.
TEST_F(AlsaBackend, PortGoneMakesSendsFail) {
  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  OpenPair(&hOut, &hIn);
  MIDIHDR inHdr;
  std::vector<char> buffer(8192);
  StartInput(hIn, inHdr, buffer);
  m_peer.Close();
  const Bytes message = Sysex(2359);
  MIDIHDR hdr;
  ASSERT_TRUE(WaitUntil([&] {
    const MMRESULT r = Send(hOut, message, hdr);
    if (r == MMSYSERR_NOERROR) {
      WaitUntil([&] { return Done(hdr); }, std::chrono::milliseconds(100));
      m_pServices->OutReset(hOut);
      return false;
    }
    return r == MIDIERR_NOTREADY;
  }));
  EXPECT_EQ(WithDevice(DeviceNames(*m_pServices, false)), std::vector<std::string>{});
  const auto start = Clock::now();
  EXPECT_EQ(m_pServices->OutReset(hOut), MMSYSERR_NOERROR);
  EXPECT_EQ(m_pServices->OutClose(hOut), MMSYSERR_NOERROR);
  EXPECT_EQ(m_pServices->InStop(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(m_pServices->InReset(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(m_pServices->InUnprepareHeader(hIn, &inHdr, HDR), MMSYSERR_NOERROR);
  EXPECT_EQ(m_pServices->InClose(hIn), MMSYSERR_NOERROR);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace

namespace {

// device-sim as a process of its own, stopped by PID; ready once it has printed its ports.
class CDeviceSim {
 public:
  explicit CDeviceSim(std::vector<std::string> args)
      : m_log("/tmp/device-sim-" + std::to_string(getpid()) + "-" + std::to_string(s_nCounter++) + ".log") {
    args.insert(args.begin(), {"timeout", "120", DEVICE_SIM_PATH});
    m_pid = SpawnProcess(args, m_log);
  }
  ~CDeviceSim() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
    unlink(m_log.c_str());
  }
  bool WaitReady() {
    return WaitUntil(
        [&] {
          std::ifstream in(m_log);
          std::string line;
          return std::getline(in, line) && line.rfind("device-sim: ", 0) == 0;
        },
        std::chrono::seconds(60));  // the virtual machine on a loaded host
  }

 private:
  static inline int s_nCounter = 0;
  std::string m_log;
  pid_t m_pid = -1;
};

// The Linux program's choice of MIDI system, with the real sequencer and a real jackd: the
// sequencer when it lists the device, JACK when only JACK lists it, the sequencer when neither.
TEST(LinuxMidiOrder, SequencerFirstWhenItListsTheDeviceElseJack) {
  ASSERT_TRUE(SequencerAvailable()) << "no ALSA sequencer (/dev/snd/seq): run in tools/vm/run-in-vm.sh";
  ASSERT_TRUE(CJackServer::Available()) << "jackd is not installed";
  CJackServer server;
  std::string why;
  ASSERT_TRUE(server.Start(&why)) << why;

  struct Case {
    const char* szWhat;
    bool bOnSequencer, bOnJack;
    LinuxMidiKind expected;
  };
  for (const Case& c : {Case{"on neither", false, false, LinuxMidiKind::AlsaSequencer},
                        Case{"on JACK only", false, true, LinuxMidiKind::Jack},
                        Case{"on the sequencer only", true, false, LinuxMidiKind::AlsaSequencer},
                        Case{"on both", true, true, LinuxMidiKind::AlsaSequencer}}) {
    SCOPED_TRACE(c.szWhat);
    std::unique_ptr<CDeviceSim> pOnSequencer, pOnJack;
    if (c.bOnSequencer) pOnSequencer = std::make_unique<CDeviceSim>(std::vector<std::string>{"--alsa"});
    if (c.bOnJack) pOnJack = std::make_unique<CDeviceSim>(std::vector<std::string>{});
    for (CDeviceSim* pSim : {pOnSequencer.get(), pOnJack.get()}) {
      if (pSim != nullptr) {
        ASSERT_TRUE(pSim->WaitReady());
      }
    }
    LinuxMidi midi = OpenLinuxMidi(&ListsDevicePorts);
    EXPECT_EQ(midi.kind, c.expected);
    EXPECT_EQ(ListsDevicePorts(*midi.pServices), c.bOnSequencer || c.bOnJack);
  }
}

}  // namespace
