// The contract every MidiServices backend keeps (JACK, ALSA sequencer, WinMM, the virtual bus),
// as one type-parameterised GoogleTest suite that each backend's test executable instantiates with
// a peer of its own. What a backend must do, whatever carries the bytes:
//
//   - list the device's ports by their presented names, never its own ports, and refuse device
//     numbers past the end (capabilities, opens) and bad arguments;
//   - send every System Exclusive message whole, of every size in MESSAGE_SIZES (MidiTestSupport.h),
//     and report it done
//     in the caller's header (MHDR_DONE set, MHDR_INQUEUE cleared) from its own thread;
//   - deliver every message the device sends byte-identical into the caller's one input buffer,
//     in buffer-sized pieces when longer, notifying from its own thread;
//   - keep the header rules: no long message or input buffer without prepare, no unprepare or
//     close while a buffer is queued; several threads may send on one handle, each message whole;
//   - a reset gives every queued header back done (input: through the notification, 0 bytes
//     recorded, before InReset returns); while stopped nothing is delivered; after a new start
//     input works again;
//   - when the device's port goes away, the input is told once (MIM_CLOSE) after what arrived
//     before, sends to it fail at once, and closing both handles does not hang;
//   - an output opened with a completion function tells it (MOM_DONE) once of every header it
//     hands back, sent or given back by a reset, after marking it done;
//   - the program's own ports (CMidiOutPort, CMidiInPort) work over it, opened again and again.
//
// A peer stands for the device side of one backend. Each is a class with:
//   static constexpr const char* NAME;       the backend, as the instantiation is named
//   void SetUp();                            starts what the backend needs (server, client, bus);
//                                            fails or skips with GoogleTest's macros, as the
//                                            backend's own tests do where the system is missing
//   MidiServices& Services();                the backend under test
//   std::string OutName(), InName();         presented names of the device's input and output
//   bool SendToProgram(const Bytes& message);   the device sends one whole message
//   std::vector<Bytes> Captured();           every whole message that reached the device so far
//   void Settle();                           waits until what the device sent has reached the
//                                            backend (so that its absence can be checked)
//   void RemovePort();                       (where the device side can) its ports go away, as
//                                            when the interface is unplugged
// and its destructor closes the backend before the device side.
//
// Instantiate with MIDI_BACKEND_CONTRACT(Peer) in one source file of the backend's executable.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "platform/MidiServices.h"
#include "platform/Timing.h"
#include "tests/platform/midi-contract/MidiTestSupport.h"

namespace midicontract {

using miditest::Bytes;

using miditest::MESSAGE_SIZES;
constexpr std::size_t INPUT_BUFFER = MIDI_IN_BUFFER_SIZE;  // the program's input buffer
constexpr std::size_t BLOCK_MESSAGE = 2359;

// Names an instantiation by its peer ("Jack", "AlsaSequencer", ...), not by an index.
struct PeerName {
  template <typename Peer>
  static std::string GetName(int) {
    return Peer::NAME;
  }
};

template <typename Peer>
class MidiBackendContract : public ::testing::Test {
 protected:
  void SetUp() override {
    m_peer.SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    m_log.pServices = &Midi();
  }

  MidiServices& Midi() { return m_peer.Services(); }

  int Find(bool bInput) { return miditest::FindDevice(Midi(), bInput, bInput ? m_peer.InName() : m_peer.OutName()); }

  void OpenOut(HMIDIOUT* phOut, MidiOutProc pCallback = nullptr, std::uintptr_t dwInstance = 0) {
    const int nOut = Find(false);
    ASSERT_GE(nOut, 0) << m_peer.OutName();
    ASSERT_EQ(Midi().OutOpen(phOut, static_cast<std::uint32_t>(nOut), pCallback, dwInstance), MMSYSERR_NOERROR);
  }

  void OpenIn(HMIDIIN* phIn) {
    const int nIn = Find(true);
    ASSERT_GE(nIn, 0) << m_peer.InName();
    ASSERT_EQ(Midi().InOpen(phIn, static_cast<std::uint32_t>(nIn), &miditest::InputLog::Callback,
                            reinterpret_cast<std::uintptr_t>(&m_log)),
              MMSYSERR_NOERROR);
  }

  void QueueInput(HMIDIIN hIn, MIDIHDR& hdr, std::vector<char>& buffer) {
    hdr.lpData = buffer.data();
    hdr.dwBufferLength = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(Midi().InPrepareHeader(hIn, &hdr, miditest::HDR), MMSYSERR_NOERROR);
    ASSERT_EQ(Midi().InAddBuffer(hIn, &hdr, miditest::HDR), MMSYSERR_NOERROR);
  }

  MMRESULT Send(HMIDIOUT hOut, const Bytes& message, MIDIHDR& hdr) {
    hdr.lpData = const_cast<char*>(reinterpret_cast<const char*>(message.data()));
    hdr.dwBufferLength = static_cast<std::uint32_t>(message.size());
    hdr.dwFlags = 0;
    const MMRESULT r = Midi().OutPrepareHeader(hOut, &hdr, miditest::HDR);
    if (r != MMSYSERR_NOERROR) return r;
    return Midi().OutLongMsg(hOut, &hdr, miditest::HDR);
  }

  static bool Done(const MIDIHDR& hdr) { return (hdr.dwFlags.load() & MHDR_DONE) != 0; }

  Peer m_peer;
  miditest::InputLog m_log;
};

TYPED_TEST_SUITE_P(MidiBackendContract);

// What an output's completion function was told: each header, and each notice that broke the
// rules (another message, another handle or instance, a header not yet done).
struct OutputDoneLog {
  std::mutex mutex;
  HMIDIOUT hOut = nullptr;
  std::vector<const MIDIHDR*> headers;
  std::vector<std::string> faults;

  static void Callback(HMIDIOUT hMidiOut, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                       std::uintptr_t) {
    auto* self = reinterpret_cast<OutputDoneLog*>(dwInstance);
    const auto* pHdr = reinterpret_cast<const MIDIHDR*>(dwParam1);
    std::lock_guard lock(self->mutex);
    if (wMsg != MOM_DONE) self->faults.push_back("message " + std::to_string(wMsg));
    if (hMidiOut != self->hOut) self->faults.push_back("another handle");
    // The test owns every header until its case ends, so the notice may look at it here.
    if (pHdr == nullptr || (pHdr->dwFlags.load() & (MHDR_DONE | MHDR_INQUEUE)) != MHDR_DONE)
      self->faults.push_back("header not handed back");
    self->headers.push_back(pHdr);
  }
  std::size_t Count(const MIDIHDR& hdr) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(headers.begin(), headers.end(), &hdr));
  }
  std::size_t Total() {
    std::lock_guard lock(mutex);
    return headers.size();
  }
};

// The device's pair is listed by its presented names; the backend's own open ports are not listed;
// numbers past the end and bad arguments are refused.
TYPED_TEST_P(MidiBackendContract, ListsTheDeviceAndRefusesNumbersPastTheEnd) {
  MidiServices& midi = this->Midi();
  const std::uint32_t nOuts = midi.OutGetNumDevs(), nIns = midi.InGetNumDevs();
  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  this->OpenOut(&hOut);
  this->OpenIn(&hIn);
  EXPECT_EQ(midi.OutGetNumDevs(), nOuts);
  EXPECT_EQ(midi.InGetNumDevs(), nIns);
  EXPECT_GE(this->Find(false), 0);
  EXPECT_GE(this->Find(true), 0);

  MIDIOUTCAPS outCaps;
  MIDIINCAPS inCaps;
  EXPECT_EQ(midi.OutGetDevCaps(nOuts, &outCaps, sizeof outCaps), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(midi.InGetDevCaps(nIns, &inCaps, sizeof inCaps), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(midi.OutGetDevCaps(0, nullptr, sizeof outCaps), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midi.OutGetDevCaps(0, &outCaps, sizeof outCaps - 1), MMSYSERR_INVALPARAM);
  HMIDIOUT hBad = nullptr;
  EXPECT_EQ(midi.OutOpen(&hBad, 0xFFFFFFFFu), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(midi.OutOpen(nullptr, 0), MMSYSERR_INVALPARAM);
  HMIDIIN hBadIn = nullptr;
  EXPECT_NE(midi.InOpen(&hBadIn, 0xFFFFFFFFu, &miditest::InputLog::Callback, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InOpen(nullptr, 0, &miditest::InputLog::Callback, 0), MMSYSERR_INVALPARAM);

  EXPECT_EQ(midi.InClose(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.OutClose(hOut), MMSYSERR_NOERROR);
}

// Every size reaches the device whole; the header comes back done and no longer queued.
TYPED_TEST_P(MidiBackendContract, SysexOfEverySizeReachesTheDeviceWhole) {
  HMIDIOUT hOut = nullptr;
  this->OpenOut(&hOut);
  for (const std::size_t nLength : MESSAGE_SIZES) {
    SCOPED_TRACE(nLength);
    const Bytes message = miditest::Sysex(nLength, static_cast<std::uint8_t>(nLength));
    const std::size_t nBefore = this->m_peer.Captured().size();
    MIDIHDR hdr;
    ASSERT_EQ(this->Send(hOut, message, hdr), MMSYSERR_NOERROR);
    ASSERT_TRUE(miditest::WaitUntil([&] { return this->Done(hdr); }));
    EXPECT_EQ(hdr.dwFlags.load() & MHDR_INQUEUE, 0u);
    EXPECT_EQ(this->Midi().OutUnprepareHeader(hOut, &hdr, miditest::HDR), MMSYSERR_NOERROR);
    ASSERT_TRUE(miditest::WaitUntil([&] { return this->m_peer.Captured().size() > nBefore; }));
    const std::vector<Bytes> captured = this->m_peer.Captured();
    ASSERT_EQ(captured.size(), nBefore + 1);
    EXPECT_EQ(captured.back(), message);
  }
  EXPECT_EQ(this->Midi().OutClose(hOut), MMSYSERR_NOERROR);
}

// Every size the device sends arrives byte-identical in the program's buffer, in buffer-sized
// pieces when longer, each notified from the backend's own thread.
TYPED_TEST_P(MidiBackendContract, SysexOfEverySizeFromTheDeviceArrivesWhole) {
  HMIDIIN hIn = nullptr;
  this->OpenIn(&hIn);
  MIDIHDR inHdr;
  std::vector<char> buffer(INPUT_BUFFER);
  this->QueueInput(hIn, inHdr, buffer);
  ASSERT_EQ(this->Midi().InStart(hIn), MMSYSERR_NOERROR);
  for (const std::size_t nLength : MESSAGE_SIZES) {
    SCOPED_TRACE(nLength);
    const Bytes message = miditest::Sysex(nLength, static_cast<std::uint8_t>(nLength + 1));
    const std::size_t nBefore = this->m_log.PieceCount();
    ASSERT_TRUE(this->m_peer.SendToProgram(message));
    const std::size_t nPieces = (nLength + buffer.size() - 1) / buffer.size();
    ASSERT_TRUE(miditest::WaitUntil([&] { return this->m_log.PieceCount() >= nBefore + nPieces; }));
    std::lock_guard lock(this->m_log.mutex);
    ASSERT_EQ(this->m_log.pieces.size(), nBefore + nPieces);
    Bytes joined;
    for (std::size_t i = nBefore; i < this->m_log.pieces.size(); ++i) {
      EXPECT_LE(this->m_log.pieces[i].size(), buffer.size());
      joined.insert(joined.end(), this->m_log.pieces[i].begin(), this->m_log.pieces[i].end());
    }
    EXPECT_EQ(joined, message);
  }
  {
    std::lock_guard lock(this->m_log.mutex);
    for (auto id : this->m_log.threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  ASSERT_EQ(this->Midi().InStop(hIn), MMSYSERR_NOERROR);
  ASSERT_EQ(this->Midi().InReset(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(this->Midi().InUnprepareHeader(hIn, &inHdr, miditest::HDR), MMSYSERR_NOERROR);
  EXPECT_EQ(this->Midi().InClose(hIn), MMSYSERR_NOERROR);
}

// The header rules: nothing goes out or is queued for input without prepare; a queued input
// buffer can be neither unprepared nor its input closed; a header without data is refused.
TYPED_TEST_P(MidiBackendContract, HeaderRulesAreKept) {
  MidiServices& midi = this->Midi();
  HMIDIOUT hOut = nullptr;
  HMIDIIN hIn = nullptr;
  this->OpenOut(&hOut);
  this->OpenIn(&hIn);
  Bytes message = miditest::Sysex(6);
  MIDIHDR unprepared;
  unprepared.lpData = reinterpret_cast<char*>(message.data());
  unprepared.dwBufferLength = static_cast<std::uint32_t>(message.size());
  EXPECT_EQ(midi.OutLongMsg(hOut, &unprepared, miditest::HDR), MIDIERR_UNPREPARED);
  EXPECT_EQ(midi.InAddBuffer(hIn, &unprepared, miditest::HDR), MIDIERR_UNPREPARED);
  MIDIHDR empty;
  EXPECT_EQ(midi.OutPrepareHeader(hOut, &empty, miditest::HDR), MMSYSERR_INVALPARAM);

  MIDIHDR inHdr;
  std::vector<char> buffer(INPUT_BUFFER);
  this->QueueInput(hIn, inHdr, buffer);
  EXPECT_EQ(inHdr.dwFlags.load() & (MHDR_PREPARED | MHDR_INQUEUE | MHDR_DONE), MHDR_PREPARED | MHDR_INQUEUE);
  EXPECT_EQ(midi.InUnprepareHeader(hIn, &inHdr, miditest::HDR), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midi.InClose(hIn), MIDIERR_STILLPLAYING);
  ASSERT_EQ(midi.InReset(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InUnprepareHeader(hIn, &inHdr, miditest::HDR), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InClose(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.OutClose(hOut), MMSYSERR_NOERROR);
}

// Several threads send on one handle: every message reaches the device once, whole. Each sender,
// as the program's worker does, sends its next message once the device has its last one, so the
// device side holds at most one message per sender (a device, like a sequencer client's input
// pool, has a finite buffer); the senders still overlap on the handle.
TYPED_TEST_P(MidiBackendContract, SeveralSendersEachMessageWhole) {
  HMIDIOUT hOut = nullptr;
  this->OpenOut(&hOut);
  constexpr int SENDERS = 4, EACH = 20;
  std::vector<std::thread> threads;
  std::atomic<int> nFailed{0};
  std::mutex peerMutex;  // a peer is read from one thread at a time
  for (int t = 0; t < SENDERS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        const Bytes message = miditest::Sysex(BLOCK_MESSAGE, static_cast<std::uint8_t>(t * EACH + i));
        MIDIHDR hdr;
        if (this->Send(hOut, message, hdr) != MMSYSERR_NOERROR || !miditest::WaitUntil([&] { return this->Done(hdr); }))
          ++nFailed;
        this->Midi().OutUnprepareHeader(hOut, &hdr, miditest::HDR);
        const auto arrived = [&] {
          std::lock_guard lock(peerMutex);
          const std::vector<Bytes> captured = this->m_peer.Captured();
          return std::find(captured.begin(), captured.end(), message) != captured.end();
        };
        if (!miditest::WaitUntil(arrived)) ++nFailed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(nFailed.load(), 0);
  ASSERT_TRUE(miditest::WaitUntil([&] { return this->m_peer.Captured().size() >= SENDERS * EACH; }));
  std::vector<int> seen(SENDERS * EACH, 0);
  for (const Bytes& received : this->m_peer.Captured()) {
    ASSERT_EQ(received.size(), BLOCK_MESSAGE);
    for (int k = 0; k < SENDERS * EACH; ++k)
      if (received == miditest::Sysex(BLOCK_MESSAGE, static_cast<std::uint8_t>(k))) ++seen[static_cast<std::size_t>(k)];
  }
  for (int k = 0; k < SENDERS * EACH; ++k) EXPECT_EQ(seen[static_cast<std::size_t>(k)], 1) << k;
  EXPECT_EQ(this->Midi().OutClose(hOut), MMSYSERR_NOERROR);
}

// An output reset gives back every queued message done; the handle then closes.
TYPED_TEST_P(MidiBackendContract, OutResetGivesBackQueuedMessages) {
  HMIDIOUT hOut = nullptr;
  this->OpenOut(&hOut);
  const std::vector<Bytes> messages(40, miditest::Sysex(BLOCK_MESSAGE));
  std::vector<MIDIHDR> hdrs(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) ASSERT_EQ(this->Send(hOut, messages[i], hdrs[i]), MMSYSERR_NOERROR);
  ASSERT_EQ(this->Midi().OutReset(hOut), MMSYSERR_NOERROR);
  for (MIDIHDR& hdr : hdrs) {
    EXPECT_TRUE(miditest::WaitUntil([&] { return this->Done(hdr); }));
    EXPECT_EQ(hdr.dwFlags.load() & MHDR_INQUEUE, 0u);
    EXPECT_EQ(this->Midi().OutUnprepareHeader(hOut, &hdr, miditest::HDR), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(this->Midi().OutClose(hOut), MMSYSERR_NOERROR);
}

// The completion function is told once of every header handed back: each message sent, one at a
// time, and each of a queue a reset gives back, whether it went out first or not. Nothing more
// comes after the close.
TYPED_TEST_P(MidiBackendContract, CompletionIsToldOfEverySendAndReset) {
  OutputDoneLog log;
  HMIDIOUT hOut = nullptr;
  {
    // No notice can come before the first send, so the handle is known before any arrives.
    std::lock_guard lock(log.mutex);
    this->OpenOut(&hOut, &OutputDoneLog::Callback, reinterpret_cast<std::uintptr_t>(&log));
    log.hOut = hOut;
  }
  ASSERT_NE(hOut, nullptr);
  const std::vector<Bytes> sent = {miditest::Sysex(2), miditest::Sysex(257, 1), miditest::Sysex(BLOCK_MESSAGE, 2),
                                   miditest::Sysex(8200, 3)};
  const std::vector<Bytes> queued(40, miditest::Sysex(BLOCK_MESSAGE, 4));
  // Every header lives to the case's end: no address is told twice for two messages.
  std::vector<MIDIHDR> hdrs(sent.size() + queued.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(sent[i].size());
    ASSERT_EQ(this->Send(hOut, sent[i], hdrs[i]), MMSYSERR_NOERROR);
    ASSERT_TRUE(miditest::WaitUntil([&] { return log.Count(hdrs[i]) > 0; }));
    EXPECT_TRUE(this->Done(hdrs[i]));
    EXPECT_EQ(this->Midi().OutUnprepareHeader(hOut, &hdrs[i], miditest::HDR), MMSYSERR_NOERROR);
  }
  for (std::size_t i = 0; i < queued.size(); ++i)
    ASSERT_EQ(this->Send(hOut, queued[i], hdrs[sent.size() + i]), MMSYSERR_NOERROR);
  ASSERT_EQ(this->Midi().OutReset(hOut), MMSYSERR_NOERROR);
  ASSERT_TRUE(miditest::WaitUntil([&] { return log.Total() >= hdrs.size(); })) << log.Total();
  for (MIDIHDR& hdr : hdrs) {
    EXPECT_EQ(log.Count(hdr), 1u) << &hdr - hdrs.data();
    EXPECT_TRUE(this->Done(hdr));
    this->Midi().OutUnprepareHeader(hOut, &hdr, miditest::HDR);
  }
  EXPECT_EQ(this->Midi().OutClose(hOut), MMSYSERR_NOERROR);
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.headers.size(), hdrs.size());
  EXPECT_EQ(log.faults, std::vector<std::string>{});
}

// An input reset returns the pending buffer through the notification, done, with 0 bytes, before
// it returns; while stopped nothing is delivered; after a new start input works again.
TYPED_TEST_P(MidiBackendContract, InResetReturnsThePendingBufferEmpty) {
  MidiServices& midi = this->Midi();
  HMIDIIN hIn = nullptr;
  this->OpenIn(&hIn);
  MIDIHDR inHdr;
  std::vector<char> buffer(INPUT_BUFFER);
  this->QueueInput(hIn, inHdr, buffer);
  ASSERT_EQ(midi.InStart(hIn), MMSYSERR_NOERROR);
  const Bytes first = miditest::Sysex(10, 1);
  ASSERT_TRUE(this->m_peer.SendToProgram(first));
  ASSERT_TRUE(miditest::WaitUntil([&] { return this->m_log.PieceCount() == 1; }));  // handed back

  ASSERT_EQ(midi.InStop(hIn), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.InReset(hIn), MMSYSERR_NOERROR);
  {
    std::lock_guard lock(this->m_log.mutex);
    EXPECT_EQ(this->m_log.nZeroReturns, 1);
  }
  EXPECT_EQ(inHdr.dwFlags.load() & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
  // Stopped: what the device sends now is not delivered, and nothing more comes for the buffer.
  this->m_peer.SendToProgram(miditest::Sysex(12, 2));
  this->m_peer.Settle();
  {
    std::lock_guard lock(this->m_log.mutex);
    EXPECT_EQ(this->m_log.pieces, std::vector<Bytes>{first});
    EXPECT_EQ(this->m_log.nZeroReturns, 1);
  }
  EXPECT_EQ(midi.InUnprepareHeader(hIn, &inHdr, miditest::HDR), MMSYSERR_NOERROR);

  // A new start: the next message arrives. (A message sent while stopped may come first where
  // the device side holds it, as the virtual bus does; only what follows is checked.)
  this->QueueInput(hIn, inHdr, buffer);
  ASSERT_EQ(midi.InStart(hIn), MMSYSERR_NOERROR);
  const Bytes after = miditest::Sysex(20, 3);
  ASSERT_TRUE(this->m_peer.SendToProgram(after));
  ASSERT_TRUE(miditest::WaitUntil([&] {
    std::lock_guard lock(this->m_log.mutex);
    return !this->m_log.pieces.empty() && this->m_log.pieces.back() == after;
  }));
  ASSERT_EQ(midi.InStop(hIn), MMSYSERR_NOERROR);
  ASSERT_EQ(midi.InReset(hIn), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InUnprepareHeader(hIn, &inHdr, miditest::HDR), MMSYSERR_NOERROR);
  EXPECT_EQ(midi.InClose(hIn), MMSYSERR_NOERROR);
}

// The program's own ports over the backend, opened and closed again as every update does: a send
// returns once done and the device has it; the device's answer is queued whole.
TYPED_TEST_P(MidiBackendContract, ProgramPortsReopenedCarryEachMessageWhole) {
  const TimingTable timing = g_DefaultTiming.Scaled(0.5);
  CMidiOutPort out(this->Midi(), timing);
  CMidiInPort in(this->Midi());
  const int nOut = this->Find(false), nIn = this->Find(true);
  ASSERT_GE(nOut, 0);
  ASSERT_GE(nIn, 0);
  for (int nRound = 0; nRound < 3; ++nRound) {
    SCOPED_TRACE(nRound);
    ASSERT_EQ(out.Open(nOut), 1);
    in.m_nDeviceId = nIn;
    ASSERT_EQ(in.Open(), 1);
    for (int i = 0; i < 5; ++i) {
      const Bytes message = miditest::Sysex(BLOCK_MESSAGE, static_cast<std::uint8_t>(nRound * 10 + i));
      MIDIHDR hdr;
      hdr.lpData = const_cast<char*>(reinterpret_cast<const char*>(message.data()));
      hdr.dwBufferLength = static_cast<std::uint32_t>(message.size());
      ASSERT_EQ(out.SendLong(&hdr), 1);
      ASSERT_TRUE(miditest::WaitUntil([&] {
        const std::vector<Bytes> captured = this->m_peer.Captured();
        return !captured.empty() && captured.back() == message;
      }));
      ASSERT_TRUE(this->m_peer.SendToProgram(message));
      ReceivedMessage* pMessage = in.Peek();
      ASSERT_NE(pMessage, nullptr);
      EXPECT_EQ(Bytes(pMessage->m_pData.get(), pMessage->m_pData.get() + pMessage->m_nLength), message);
      in.Pop();
    }
    in.Close();
    EXPECT_EQ(out.Close(), 1);
  }
}

// The device's port removed (the interface unplugged): the open input hears MIM_CLOSE once, after
// the message that came before; a send to the removed port fails at once rather than waiting for
// a completion that can't come; both handles still close.
TYPED_TEST_P(MidiBackendContract, RemovedPortClosesTheInputAndFailsSends) {
  if constexpr (!requires(TypeParam & peer) { peer.RemovePort(); }) {
    GTEST_SKIP() << "this device side can't remove its ports";
  } else {
    MidiServices& midi = this->Midi();
    HMIDIIN hIn = nullptr;
    this->OpenIn(&hIn);
    HMIDIOUT hOut = nullptr;
    this->OpenOut(&hOut);
    MIDIHDR inHdr;
    std::vector<char> buffer(INPUT_BUFFER);
    this->QueueInput(hIn, inHdr, buffer);
    ASSERT_EQ(midi.InStart(hIn), MMSYSERR_NOERROR);
    const Bytes before = miditest::Sysex(10, 1);
    ASSERT_TRUE(this->m_peer.SendToProgram(before));
    ASSERT_TRUE(miditest::WaitUntil([&] { return this->m_log.PieceCount() == 1; }));

    this->m_peer.RemovePort();
    const auto closes = [&] {
      std::lock_guard lock(this->m_log.mutex);
      return std::count(this->m_log.messages.begin(), this->m_log.messages.end(), MIM_CLOSE);
    };
    ASSERT_TRUE(miditest::WaitUntil([&] { return closes() > 0; })) << "the input was not told";
    {
      std::lock_guard lock(this->m_log.mutex);
      EXPECT_EQ(this->m_log.pieces, std::vector<Bytes>{before});
      EXPECT_EQ(this->m_log.messages.back(), MIM_CLOSE);
    }
    const Bytes message = miditest::Sysex(BLOCK_MESSAGE);
    MIDIHDR outHdr;
    EXPECT_NE(this->Send(hOut, message, outHdr), MMSYSERR_NOERROR);
    EXPECT_EQ(outHdr.dwFlags.load() & MHDR_INQUEUE, 0u);
    EXPECT_EQ(midi.OutUnprepareHeader(hOut, &outHdr, miditest::HDR), MMSYSERR_NOERROR);

    ASSERT_EQ(midi.InStop(hIn), MMSYSERR_NOERROR);
    ASSERT_EQ(midi.InReset(hIn), MMSYSERR_NOERROR);
    EXPECT_EQ(inHdr.dwFlags.load() & MHDR_INQUEUE, 0u);
    EXPECT_EQ(midi.InUnprepareHeader(hIn, &inHdr, miditest::HDR), MMSYSERR_NOERROR);
    EXPECT_EQ(midi.InClose(hIn), MMSYSERR_NOERROR);
    EXPECT_EQ(midi.OutClose(hOut), MMSYSERR_NOERROR);
    EXPECT_EQ(closes(), 1);
  }
}

REGISTER_TYPED_TEST_SUITE_P(MidiBackendContract, ListsTheDeviceAndRefusesNumbersPastTheEnd,
                            SysexOfEverySizeReachesTheDeviceWhole, SysexOfEverySizeFromTheDeviceArrivesWhole,
                            HeaderRulesAreKept, SeveralSendersEachMessageWhole, OutResetGivesBackQueuedMessages,
                            CompletionIsToldOfEverySendAndReset, InResetReturnsThePendingBufferEmpty,
                            ProgramPortsReopenedCarryEachMessageWhole, RemovedPortClosesTheInputAndFailsSends);

}  // namespace midicontract

// One backend's run of the contract, named by its peer.
#define MIDI_BACKEND_CONTRACT(Peer)                                                               \
  namespace midicontract {                                                                        \
  INSTANTIATE_TYPED_TEST_SUITE_P(Backend, MidiBackendContract, ::testing::Types<Peer>, PeerName); \
  }
