// The JACK backend against a real jackd (dummy backend, sync mode), one server per case, with a
// peer client shaped like a device bridged by a2jmidid: it records what reaches its playback port,
// echoes it on its capture port when asked, and can send bytes of its own.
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

#include "JackServer.h"
#include "MidiTestSupport.h"
#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "platform/Timing.h"
#include "platform/jack/JackMidiServices.h"
#include "platform/linux/LinuxMidi.h"

namespace {

using namespace miditest;

// The peer's ports in the bridge's naming: client name, number in brackets, direction, then the
// port's own name. The tests look them up as presented by the backend, with the closing number as
// a suffix: "(capture) ... MIDI 2" becomes "VEXO KTD-4 MIDIIN2" and "(playback) ... MIDI 2"
// becomes "VEXO KTD-4 MIDIOUT2".
const char* const PEER_CAPTURE = "VEXO KTD-4 [20] (capture): VEXO KTD-4 MIDI 2";
const char* const PEER_PLAYBACK = "VEXO KTD-4 [20] (playback): VEXO KTD-4 MIDI 2";
const char* const PEER_CAPTURE_1 = "VEXO KTD-4 [20] (capture): VEXO KTD-4 MIDI 1";

// Test threads and JACK's process thread meet here only through two rings and an atomic flag, so
// the callback never takes a lock. Each ring has one writer side and one reader side: the callback
// fills m_pRecorded and Collect() empties it; Send() fills m_pToSend and the callback empties it.
class CDevicePeer {
 public:
  struct Received {
    Bytes bytes;
    // Frame time at the start of the cycle that delivered the event, so events of the same cycle
    // share one value.
    jack_nframes_t nCycleStart;
  };

  // May be called again after Close(), as the server-death test does. Returns false if the client,
  // a port or the activation fails; pWhy is filled only when the client is refused.
  bool Open(std::string* pWhy) {
    jack_status_t status{};
    // With JackNoStartServer the open fails when no server runs, instead of launching one the test
    // does not control.
    m_pClient = jack_client_open("a2j", JackNoStartServer, &status);
    if (m_pClient == nullptr) {
      *pWhy = "peer client refused, status 0x" + std::to_string(static_cast<unsigned>(status));
      return false;
    }
    m_pIn = jack_port_register(m_pClient, PEER_PLAYBACK, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    m_pOut = jack_port_register(m_pClient, PEER_CAPTURE, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    m_pOut1 = jack_port_register(m_pClient, PEER_CAPTURE_1, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // The rings outlive Close() and are created once. 1 MiB is ample for the many-senders test: 80
    // records of 8 + 2359 bytes come to 189360 bytes.
    if (m_pRecorded == nullptr) m_pRecorded = jack_ringbuffer_create(1 << 20);
    if (m_pToSend == nullptr) m_pToSend = jack_ringbuffer_create(1 << 20);
    jack_set_process_callback(m_pClient, &CDevicePeer::ProcessCallback, this);
    // Activation comes last because the callback may run at once, and it uses the ports and both
    // rings without checking them.
    return m_pIn && m_pOut && m_pOut1 && jack_activate(m_pClient) == 0;
  }
  ~CDevicePeer() {
    // The client must be closed before the rings are freed, or a running callback would touch
    // freed memory.
    Close();
    if (m_pRecorded) jack_ringbuffer_free(m_pRecorded);
    if (m_pToSend) jack_ringbuffer_free(m_pToSend);
  }
  // Repeated calls do nothing. Closing the client also removes its ports, which is how a test
  // unplugs the device; what was already recorded stays available.
  void Close() {
    if (m_pClient != nullptr) jack_client_close(m_pClient);
    m_pClient = nullptr;
  }
  void SetEcho(bool bEcho) { m_bEcho.store(bEcho); }
  std::string ClientName() const { return jack_get_client_name(m_pClient); }

  // Sends bytes as one event (from the process callback).
  void Send(const Bytes& bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    // The ring supports a single writer at a time. Without the lock, two senders could interleave
    // their counts and bytes and the callback would misread every later record.
    std::lock_guard lock(m_sendMutex);
    jack_ringbuffer_write(m_pToSend, reinterpret_cast<const char*>(&n), sizeof n);
    jack_ringbuffer_write(m_pToSend, reinterpret_cast<const char*>(bytes.data()), n);
  }
  // Everything received so far (moved out of the callback's ring).
  std::vector<Received>& Collect() {
    // Moves complete records from the ring into m_received and returns that list. The list only
    // grows, so callers compare total counts and use back() for the newest event. It takes no
    // lock, so only one thread may collect.
    for (;;) {
      std::uint32_t header[2];
      const std::size_t nReadable = jack_ringbuffer_read_space(m_pRecorded);
      if (nReadable < sizeof header) break;
      // The header is only peeked until its bytes are there too. For a 100-byte event the record
      // is 108 bytes; with 50 readable the loop stops and the next call finds the header still in
      // place.
      jack_ringbuffer_peek(m_pRecorded, reinterpret_cast<char*>(header), sizeof header);
      if (nReadable < sizeof header + header[0]) break;  // still being written
      jack_ringbuffer_read_advance(m_pRecorded, sizeof header);
      Received r{Bytes(header[0]), header[1]};
      jack_ringbuffer_read(m_pRecorded, reinterpret_cast<char*>(r.bytes.data()), header[0]);
      m_received.push_back(std::move(r));
    }
    return m_received;
  }
  jack_nframes_t FrameTime() const { return jack_frame_time(m_pClient); }

 private:
  // Runs once per cycle on JACK's thread, so it neither blocks nor allocates. It records the
  // input, echoes it if asked, then sends at most one message queued by Send().
  static int ProcessCallback(jack_nframes_t nFrames, void* pArg) {
    auto* self = static_cast<CDevicePeer*>(pArg);
    void* pIn = jack_port_get_buffer(self->m_pIn, nFrames);
    void* pOut = jack_port_get_buffer(self->m_pOut, nFrames);
    // JACK does not empty output buffers between cycles. Each must be cleared before anything is
    // written to it, even the MIDI 1 port, which never carries an event.
    jack_midi_clear_buffer(pOut);
    jack_midi_clear_buffer(jack_port_get_buffer(self->m_pOut1, nFrames));
    const jack_nframes_t nStart = jack_last_frame_time(self->m_pClient);
    for (std::uint32_t i = 0; i < jack_midi_get_event_count(pIn); ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, pIn, i) != 0) continue;
      const std::uint32_t header[2] = {static_cast<std::uint32_t>(ev.size), nStart};
      // Space is checked for header and bytes together, so the reader never meets a header whose
      // bytes were dropped. An event that does not fit is left out of the record but still echoed.
      if (jack_ringbuffer_write_space(self->m_pRecorded) >= sizeof header + ev.size) {
        jack_ringbuffer_write(self->m_pRecorded, reinterpret_cast<const char*>(header), sizeof header);
        jack_ringbuffer_write(self->m_pRecorded, reinterpret_cast<const char*>(ev.buffer), ev.size);
      }
      if (self->m_bEcho.load()) jack_midi_event_write(pOut, ev.time, ev.buffer, ev.size);
    }
    std::uint32_t n = 0;
    if (jack_ringbuffer_read_space(self->m_pToSend) >= sizeof n) {
      jack_ringbuffer_peek(self->m_pToSend, reinterpret_cast<char*>(&n), sizeof n);
      // The message is taken only when its bytes have all arrived and it fits in what the echoes
      // left of the port buffer. Otherwise it stays in the ring for a later cycle.
      if (jack_ringbuffer_read_space(self->m_pToSend) >= sizeof n + n && n <= jack_midi_max_event_size(pOut)) {
        jack_ringbuffer_read_advance(self->m_pToSend, sizeof n);
        jack_ringbuffer_data_t parts[2];
        // The bytes may wrap around the end of the ring, giving two parts. With n = 10 and 4 bytes
        // before the end, the first copy takes 4 and the second the remaining 6, joined in space
        // reserved for one event.
        jack_ringbuffer_get_read_vector(self->m_pToSend, parts);
        if (parts[0].len >= n) {
          jack_midi_event_write(pOut, 0, reinterpret_cast<jack_midi_data_t*>(parts[0].buf), n);
        } else if (jack_midi_data_t* p = jack_midi_event_reserve(pOut, 0, n)) {
          std::memcpy(p, parts[0].buf, parts[0].len);
          std::memcpy(p + parts[0].len, parts[1].buf, n - parts[0].len);
        }
        // Advanced only after the copy, since the parts point into the ring and Send() may
        // overwrite space once it is released.
        jack_ringbuffer_read_advance(self->m_pToSend, n);
      }
    }
    return 0;
  }

  jack_client_t* m_pClient = nullptr;
  jack_port_t* m_pIn = nullptr;
  jack_port_t* m_pOut = nullptr;
  jack_port_t* m_pOut1 = nullptr;
  jack_ringbuffer_t* m_pRecorded = nullptr;
  jack_ringbuffer_t* m_pToSend = nullptr;
  // Serializes callers of Send() only; the callback does not take it.
  std::mutex m_sendMutex;
  std::atomic<bool> m_bEcho{false};
  std::vector<Received> m_received;
};

// Gives each test its own server, peer and connected services, in that order, since both clients
// need a running server and the tests expect the peer's ports to be listed.
class JackBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CJackServer::Available()) {
      // A missing jackd skips the tests on a developer's machine but fails them under CI, where a
      // skip could go unnoticed.
      if (std::getenv("CI") != nullptr) FAIL() << "jackd is not installed (tools/deps/linuxmidi.txt)";
      GTEST_SKIP() << "jackd is not installed";
    }
    std::string why;
    ASSERT_TRUE(m_server.Start(&why)) << why;
    ASSERT_TRUE(m_peer.Open(&why)) << why;
    m_pServices = CJackMidiServices::Connect("Updater");
    ASSERT_NE(m_pServices, nullptr);
    // The log refers to the current services object, so this must be repeated whenever m_pServices
    // is replaced.
    m_log.pServices = m_pServices.get();
  }

  // Opens our output to the peer's MIDI 2 and our input from it.
  void OpenPair(HMIDIOUT* phOut, HMIDIIN* phIn) {
    // Both devices must be listed even when phIn is null; null only leaves the input unopened.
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

  // Prepares and queues the buffer before starting the input, so that nothing arrives without a
  // place to go. The header and buffer stay in use after this returns, and the buffer's size sets
  // the longest piece delivered.
  void StartInput(HMIDIIN hIn, MIDIHDR& hdr, std::vector<char>& buffer) {
    hdr.lpData = buffer.data();
    hdr.dwBufferLength = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(m_pServices->InPrepareHeader(hIn, &hdr, HDR), MMSYSERR_NOERROR);
    ASSERT_EQ(m_pServices->InAddBuffer(hIn, &hdr, HDR), MMSYSERR_NOERROR);
    ASSERT_EQ(m_pServices->InStart(hIn), MMSYSERR_NOERROR);
  }

  // Returns the result of preparing or queuing, not of delivery; callers wait for MHDR_DONE. The
  // header points straight at the message's bytes, so both must stay alive until then.
  MMRESULT Send(HMIDIOUT hOut, const Bytes& message, MIDIHDR& hdr) {
    hdr.lpData = const_cast<char*>(reinterpret_cast<const char*>(message.data()));
    hdr.dwBufferLength = static_cast<std::uint32_t>(message.size());
    // Clears a MHDR_DONE left from an earlier use of the header, which a caller would otherwise
    // take for completion of this message.
    hdr.dwFlags = 0;
    const MMRESULT r = m_pServices->OutPrepareHeader(hOut, &hdr, HDR);
    if (r != MMSYSERR_NOERROR) return r;
    return m_pServices->OutLongMsg(hOut, &hdr, HDR);
  }

  // Members are destroyed in reverse order, so the services and then the peer close their clients
  // before the server object goes.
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
  // The peer's capture ports are our inputs and its playback port is our output. MIDIIN2 comes
  // first, as the peer registers that port before MIDI 1.
  EXPECT_EQ(ins, (std::vector<std::string>{"VEXO KTD-4 MIDIIN2", "VEXO KTD-4 MIDIIN1"}));
  EXPECT_EQ(outs, (std::vector<std::string>{"VEXO KTD-4 MIDIOUT2"}));

  // Our own ports are never listed.
  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  OpenPair(&hOut, &hIn);
  EXPECT_EQ(m_pServices->InGetNumDevs(), 2u);
  EXPECT_EQ(m_pServices->OutGetNumDevs(), 1u);
  MIDIOUTCAPS caps;
  // With one output, index 1 is the first invalid one. The open below uses 0xFFFFFFFF, the value a
  // device number of -1 takes when cast to unsigned.
  EXPECT_EQ(m_pServices->OutGetDevCaps(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  HMIDIOUT hBad = nullptr;
  EXPECT_EQ(m_pServices->OutOpen(&hBad, 0xFFFFFFFFu), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(m_pServices->InClose(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(m_pServices->OutClose(hOut), MMSYSERR_NOERROR);
}

TEST_F(JackBackend, LoopbackOfSysexOfEverySize) {
  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  OpenPair(&hOut, &hIn);
  m_peer.SetEcho(true);
  MIDIHDR inHdr;
  std::vector<char> buffer(8192);
  StartInput(hIn, inHdr, buffer);

  // 2: the smallest SysEx; 2359: a 2048-byte block with its packing and header; 8192: exactly the
  // host's buffer; 8200 and 20000: longer than it, so they arrive in buffer-sized pieces.
  for (const std::size_t nLength : {std::size_t{2}, std::size_t{6}, std::size_t{2359}, std::size_t{8192},
                                    std::size_t{8200}, std::size_t{20000}}) {
    SCOPED_TRACE(nLength);
    const Bytes message = Sysex(nLength, static_cast<std::uint8_t>(nLength));
    // The log keeps the pieces of all earlier sizes, so each round looks only at what came after
    // this count.
    const std::size_t nBefore = m_log.PieceCount();
    MIDIHDR hdr;
    ASSERT_EQ(Send(hOut, message, hdr), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitUntil([&] { return (hdr.dwFlags.load() & MHDR_DONE) != 0; }));
    EXPECT_EQ(m_pServices->OutUnprepareHeader(hOut, &hdr, HDR), MMSYSERR_NOERROR);
    // Rounds up: 8192 bytes give (8192 + 8191) / 8192 = 1 piece, 8200 give 2 and 20000 give 3.
    const std::size_t nPieces = (nLength + buffer.size() - 1) / buffer.size();
    ASSERT_TRUE(WaitUntil([&] { return m_log.PieceCount() >= nBefore + nPieces; }));
    std::lock_guard lock(m_log.mutex);
    // The wait above is satisfied by too many pieces as well, so the exact count is checked here.
    // The lock ends with the round, leaving the backend's thread free to log the next message.
    ASSERT_EQ(m_log.pieces.size(), nBefore + nPieces);
    Bytes joined;
    for (std::size_t i = nBefore; i < m_log.pieces.size(); ++i) {
      EXPECT_LE(m_log.pieces[i].size(), buffer.size());
      joined.insert(joined.end(), m_log.pieces[i].begin(), m_log.pieces[i].end());
    }
    EXPECT_EQ(joined, message);
    EXPECT_EQ(m_peer.Collect().back().bytes, message);  // one event, whole
  }
  // Notifications come from the backend's thread, never from this one.
  std::lock_guard lock(m_log.mutex);
  for (auto id : m_log.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(JackBackend, SeveralSendersEachMessageWhole) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  constexpr int SENDERS = 4, EACH = 20;
  std::vector<std::thread> threads;
  std::atomic<int> nFailed{0};
  for (int t = 0; t < SENDERS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        // Gives each message its own second argument, from 0 to 79 (sender 3, message 19: 3 * 20 +
        // 19), so the receiver can tell which one arrived.
        const Bytes message = Sysex(2359, static_cast<std::uint8_t>(t * EACH + i));
        MIDIHDR hdr;
        // Failures are counted and checked after the join, because a fatal assertion in a thread
        // would leave only the lambda. Waiting for done keeps the message and header alive while
        // in use.
        if (Send(hOut, message, hdr) != MMSYSERR_NOERROR ||
            !WaitUntil([&] { return (hdr.dwFlags.load() & MHDR_DONE) != 0; }))
          ++nFailed;
        m_pServices->OutUnprepareHeader(hOut, &hdr, HDR);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(nFailed.load(), 0);
  ASSERT_TRUE(WaitUntil([&] { return m_peer.Collect().size() >= SENDERS * EACH; }));
  std::vector<int> seen(SENDERS * EACH, 0);
  for (const auto& r : m_peer.Collect()) {
    ASSERT_EQ(r.bytes.size(), 2359u);
    // Compares the whole content with every possible message. A message mixed with another matches
    // none, a lost one leaves its count at 0 and a repeated one raises it to 2.
    for (int k = 0; k < SENDERS * EACH; ++k)
      if (r.bytes == Sysex(2359, static_cast<std::uint8_t>(k))) ++seen[static_cast<std::size_t>(k)];
  }
  for (int k = 0; k < SENDERS * EACH; ++k) EXPECT_EQ(seen[static_cast<std::size_t>(k)], 1) << k;
}

TEST_F(JackBackend, DoneOnlyOnceWrittenIntoAPortBuffer) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  // The limit sets the message length below. If it were 32768, each message would take 16448 bytes
  // and two would need 32896, so no two could share a port buffer.
  const std::uint32_t nMax = m_pServices->MaxMessageSize();
  ASSERT_GT(nMax, 8200u);
  // Three messages that each take more than half a port buffer: one per cycle.
  const std::size_t nLength = nMax / 2 + 64;
  std::vector<Bytes> messages;
  for (int i = 0; i < 3; ++i) messages.push_back(Sysex(nLength, static_cast<std::uint8_t>(i)));
  MIDIHDR hdrs[3];
  // All three are queued before any wait, so the later ones have to wait for later cycles.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(hOut, messages[static_cast<std::size_t>(i)], hdrs[i]), MMSYSERR_NOERROR);
  jack_nframes_t seenDone[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return (hdrs[i].dwFlags.load() & MHDR_DONE) != 0; }));
    // Read after the flag was seen, so it is an upper bound for the moment the message was marked
    // done.
    seenDone[i] = m_peer.FrameTime();
  }
  ASSERT_TRUE(WaitUntil([&] { return m_peer.Collect().size() >= 3; }));
  const auto& received = m_peer.Collect();
  // Frame times are 32-bit counters that wrap, so the difference is taken as signed: done at 5
  // with a cycle start of 0xFFFFFFFB gives 10, not a huge negative distance.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(received[static_cast<std::size_t>(i)].bytes, messages[static_cast<std::size_t>(i)]);
    // Done was seen no earlier than the cycle that carried the message to the device.
    EXPECT_GE(static_cast<std::int32_t>(seenDone[i] - received[static_cast<std::size_t>(i)].nCycleStart), 0) << i;
    if (i > 0) {
      EXPECT_GT(received[static_cast<std::size_t>(i)].nCycleStart, received[static_cast<std::size_t>(i - 1)].nCycleStart);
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
  // A refused message is neither queued nor done, so waiting for its done flag would never end.
  // The return value is the only signal.
  EXPECT_EQ(hdr.dwFlags.load() & (MHDR_DONE | MHDR_INQUEUE), 0u);
  // The limit is inclusive: a message of exactly nMax bytes is accepted and arrives whole, while
  // one byte more is refused.
  const Bytes largest = Sysex(nMax);
  MIDIHDR hdr2;
  ASSERT_EQ(Send(hOut, largest, hdr2), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return (hdr2.dwFlags.load() & MHDR_DONE) != 0; }));
  ASSERT_TRUE(WaitUntil([&] { return !m_peer.Collect().empty(); }));
  EXPECT_EQ(m_peer.Collect().back().bytes, largest);
}

TEST_F(JackBackend, InResetReturnsThePendingBufferEmpty) {
  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  OpenPair(&hOut, &hIn);
  MIDIHDR inHdr;
  std::vector<char> buffer(8192);
  StartInput(hIn, inHdr, buffer);
  m_peer.Send(Sysex(10));
  ASSERT_TRUE(WaitUntil([&] { return m_log.PieceCount() == 1; }));
  // The input still holds the buffer after the first piece, so neither the header nor the port can
  // be released before a reset.
  EXPECT_EQ(m_pServices->InUnprepareHeader(hIn, &inHdr, HDR), MIDIERR_STILLPLAYING);
  EXPECT_EQ(m_pServices->InClose(hIn), MIDIERR_STILLPLAYING);

  ASSERT_EQ(m_pServices->InStop(hIn), MMSYSERR_NOERROR);
  ASSERT_EQ(m_pServices->InReset(hIn), MMSYSERR_NOERROR);
  {
    // There is no wait after InReset: the empty return must already have been notified, from
    // another thread, by the time the call comes back.
    std::lock_guard lock(m_log.mutex);
    EXPECT_EQ(m_log.nZeroReturns, 1);
    EXPECT_NE(m_log.threads.back(), std::this_thread::get_id());
  }
  EXPECT_NE(inHdr.dwFlags.load() & MHDR_DONE, 0u);
  EXPECT_EQ(inHdr.dwFlags.load() & MHDR_INQUEUE, 0u);
  // Stopped: what arrives now is not delivered, and nothing more comes for the buffer.
  m_peer.Send(Sysex(12));
  // That nothing arrives cannot be waited for, so the test allows time for a delivery and then
  // checks that the counts have not moved.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(m_log.mutex);
    EXPECT_EQ(m_log.pieces.size(), 1u);
    EXPECT_EQ(m_log.nZeroReturns, 1);
  }
  EXPECT_EQ(m_pServices->InUnprepareHeader(hIn, &inHdr, HDR), MMSYSERR_NOERROR);
  EXPECT_EQ(m_pServices->InClose(hIn), MMSYSERR_NOERROR);
}

TEST_F(JackBackend, OutResetGivesBackQueuedMessages) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  const std::uint32_t nMax = m_pServices->MaxMessageSize();
  // More than fit into a few cycles: some are still queued when the reset comes.
  std::vector<Bytes> messages(40, Sysex(nMax / 2 + 64));
  // Sized once and never grown, because the backend works with the headers' addresses while
  // messages are queued.
  std::vector<MIDIHDR> hdrs(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) ASSERT_EQ(Send(hOut, messages[i], hdrs[i]), MMSYSERR_NOERROR);
  ASSERT_EQ(m_pServices->OutReset(hOut), MMSYSERR_NOERROR);
  // No wait here either: when OutReset returns, every header must be done, whether its message was
  // sent or given back, and can be unprepared.
  for (auto& hdr : hdrs) {
    EXPECT_NE(hdr.dwFlags.load() & MHDR_DONE, 0u);
    EXPECT_EQ(m_pServices->OutUnprepareHeader(hOut, &hdr, HDR), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(m_pServices->OutClose(hOut), MMSYSERR_NOERROR);
}

TEST_F(JackBackend, PortGoneMakesSendsFail) {
  HMIDIOUT hOut = nullptr;
  OpenPair(&hOut, nullptr);
  // The device's port disappears (unplugged): the peer client goes.
  m_peer.Close();
  const Bytes message = Sysex(100);
  MIDIHDR hdr;
  // The backend may learn of the lost port only after a while, so the first sends can still be
  // accepted. The send is repeated until it is refused with MIDIERR_NOTREADY; any other error also
  // leads to another try.
  ASSERT_TRUE(WaitUntil([&] {
    hdr.dwFlags = 0;
    const MMRESULT r = Send(hOut, message, hdr);
    if (r == MMSYSERR_NOERROR) {
      WaitUntil([&] { return (hdr.dwFlags.load() & MHDR_DONE) != 0; }, std::chrono::milliseconds(100));
      // An accepted message may never be carried out once the port is gone. The reset gives its
      // header back so the next attempt can use it again.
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
    // The first pass uses what SetUp built. The second needs a new server, and the old clients are
    // closed first because they belong to the dead one.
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
    // The loss of the server is noticed asynchronously; the checks below hold only once the
    // backend knows of it.
    ASSERT_TRUE(WaitUntil([&] { return !m_pServices->IsServerRunning(); }));
    const Bytes message = Sysex(2359);
    MIDIHDR hdr;
    EXPECT_EQ(Send(hOut, message, hdr), MIDIERR_NOTREADY);
    EXPECT_EQ(m_pServices->OutGetNumDevs(), 0u);
    HMIDIOUT hAgain = nullptr;
    EXPECT_EQ(m_pServices->OutOpen(&hAgain, 0), MIDIERR_NOTREADY);
    // The clock covers the whole teardown, including the destruction of the services, so a call
    // that waits for a cycle that will never come shows up as a failure.
    const auto start = Clock::now();
    EXPECT_EQ(m_pServices->OutReset(hOut), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->OutUnprepareHeader(hOut, &hdr, HDR), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->OutClose(hOut), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->InStop(hIn), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->InReset(hIn), MMSYSERR_NOERROR);
    // Succeeds only if InReset gave back the buffer queued by StartInput, although no cycle runs
    // any more.
    EXPECT_EQ(m_pServices->InUnprepareHeader(hIn, &inHdr, HDR), MMSYSERR_NOERROR);
    EXPECT_EQ(m_pServices->InClose(hIn), MMSYSERR_NOERROR);
    m_pServices.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
}

// The program's own ports over the backend: a send returns once done; a device's answer is queued.
TEST_F(JackBackend, ProgramPortsOverJack) {
  m_peer.SetEcho(true);
  const TimingTable timing = g_DefaultTiming.Scaled(0.5);
  CMidiOutPort out(*m_pServices, timing);
  CMidiInPort in(*m_pServices);
  const int nOut = FindDevice(*m_pServices, false, "VEXO KTD-4 MIDIOUT2");
  const int nIn = FindDevice(*m_pServices, true, "VEXO KTD-4 MIDIIN2");
  ASSERT_GE(nOut, 0);
  ASSERT_GE(nIn, 0);
  ASSERT_EQ(out.Open(nOut), 1);
  // The input port takes its device number from this field, so it is set before Open(); the output
  // port gets its number as an argument.
  in.m_nDeviceId = nIn;
  ASSERT_EQ(in.Open(), 1);
  const Bytes message = Sysex(2359, 9);
  MIDIHDR hdr;
  hdr.lpData = const_cast<char*>(reinterpret_cast<const char*>(message.data()));
  hdr.dwBufferLength = static_cast<std::uint32_t>(message.size());
  ASSERT_EQ(out.SendLong(&hdr), 1);
  ReceivedMessage* pMessage = in.Peek();
  ASSERT_NE(pMessage, nullptr);
  // The content is compared before Pop() removes the message from the queue.
  EXPECT_EQ(Bytes(pMessage->m_pData.get(), pMessage->m_pData.get() + pMessage->m_nLength), message);
  in.Pop();
  in.Close();
  out.Close();
}

TEST(LinuxMidi, NoServerAndNoSequencerMeansNoDevices) {
  // The process id makes the name one that no running server should have, so a server already on
  // the machine is not found.
  setenv("JACK_DEFAULT_SERVER", ("updater-test-none-" + std::to_string(getpid())).c_str(), 1);
  const auto start = Clock::now();
  LinuxMidi midi = OpenLinuxMidi();
  ASSERT_NE(midi.pServices, nullptr);
  // The machine may still have a sequencer, so only JACK is ruled out. The device checks below
  // apply just when neither system was found.
  EXPECT_NE(midi.kind, LinuxMidiKind::Jack);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // no server was started
  if (midi.kind == LinuxMidiKind::None) {
    // Even with no MIDI system the services object exists and can be called: it lists no devices
    // and refuses to open one.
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
      {{true, true, true, true}, K::AlsaSequencer},    // both list it: the sequencer loses nothing
      {{true, true, true, false}, K::AlsaSequencer},
      {{true, true, false, false}, K::AlsaSequencer},
      {{true, false, true, true}, K::Jack},            // only JACK reaches it (a device on JACK alone)
      {{false, false, true, true}, K::Jack},
      {{true, false, true, false}, K::AlsaSequencer},  // neither: where a device plugged in later appears
      {{true, false, false, false}, K::AlsaSequencer},
      {{false, false, true, false}, K::Jack},          // no sequencer (a container): JACK
      {{false, false, false, false}, K::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.paths.bSequencer << c.paths.bSequencerListsDevice << c.paths.bJack
                                      << c.paths.bJackListsDevice);
    // The choice depends on these four flags alone, so every case can be checked without a server,
    // sequencer or device.
    EXPECT_EQ(ChooseLinuxMidi(c.paths), c.expected);
  }
}

TEST_F(JackBackend, SelectorPrefersARunningServer) {
  LinuxMidi midi = OpenLinuxMidi();
  // JACK is expected because the peer's device is listed only there. By the table above, a
  // sequencer that listed the device as well would be chosen instead.
  EXPECT_EQ(midi.kind, LinuxMidiKind::Jack);
  EXPECT_EQ(FindDevice(*midi.pServices, true, "VEXO KTD-4 MIDIIN2") >= 0, true);
}

}  // namespace
