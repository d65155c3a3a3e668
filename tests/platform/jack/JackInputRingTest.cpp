// The JACK input path without a server: events as the process callback puts them into the ring,
// drained by the input thread's code into the host side of the input, and the whole messages the
// host receives. Events lost to a full ring break the message they belong to.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/midi-common/MidiInputQueue.h"
#include "platform/jack/JackInputRing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Put = CJackInputRing::PutResult;

// What the host receives: every MIM_LONGDATA buffer, handed back at once.
struct Receiver {
  std::vector<Bytes> messages;
  CMidiInputQueue* pQueue = nullptr;

  static void Callback(HMIDIIN, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                       std::uintptr_t) {
    auto* self = reinterpret_cast<Receiver*>(dwInstance);
    auto* pHdr = reinterpret_cast<MIDIHDR*>(dwParam1);
    ASSERT_EQ(wMsg, MIM_LONGDATA);
    if (pHdr->dwBytesRecorded == 0) return;
    const auto* p = reinterpret_cast<const std::uint8_t*>(pHdr->lpData);
    self->messages.emplace_back(p, p + pHdr->dwBytesRecorded);
    self->pQueue->AddBuffer(pHdr);
  }
};

struct InputPath {
  explicit InputPath(std::size_t nRing)
      : ring(nRing),
        buffer(8192),
        queue(nullptr, &Receiver::Callback, reinterpret_cast<std::uintptr_t>(&receiver), [] {}) {
    receiver.pQueue = &queue;
    hdr.lpData = buffer.data();
    hdr.dwBufferLength = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(queue.PrepareHeader(&hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(queue.AddBuffer(&hdr), MMSYSERR_NOERROR);
    queue.Start();
  }
  // The input thread's turn: everything in the ring goes to the host.
  void Drain() {
    ring.Drain(queue, scratch);
    queue.Pump();
  }

  CJackInputRing ring;
  Receiver receiver;
  std::vector<char> buffer;
  MIDIHDR hdr;
  CMidiInputQueue queue;
  std::vector<std::uint8_t> scratch;
};

// A read reply cut into three pieces as a bridge might deliver it, and a whole status message.
const Bytes kFirst = {0xF0, 0x52, 0x00, 0x69, 0x60, 0x04, 0x30, 0x00, 0x00, 0x04, 0x00, 0x00, 0x31, 0x2E, 0x31, 0x32};
const Bytes kMiddle(48, 0x11);
const Bytes kLast = {0x22, 0x33, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7};
const Bytes kStatus = {0xF0, 0x52, 0x00, 0x69, 0x00, 0x00, 0xF7};
const Bytes kNoteOn = {0x90, 0x3C, 0x64};
const Bytes kClock = {0xF8};

struct Step {
  Bytes event;  // empty: the input thread drains here
  Put expected = Put::Queued;
};
Step DrainHere() { return {{}, Put::Ignored}; }

struct RingCase {
  const char* szWhat;
  std::size_t nRing;  // bytes (a power of two); each record takes 4 more than its event
  std::vector<Step> steps;
  std::vector<Bytes> received;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<RingCase> Cases() {
  return {
      {"pieces that all fit are joined",
       128,
       {{kFirst}, {kMiddle}, {kLast}, {kStatus}, DrainHere()},
       {Cat({kFirst, kMiddle, kLast}), kStatus}},
      {"a short message and real-time bytes between pieces",
       128,
       {{kFirst}, {kClock, Put::Ignored}, {kNoteOn}, {kLast}, {kStatus}, DrainHere()},
       {kStatus}},
      // 20 + 52 > 64: the middle piece is lost; the last piece (12) and the status message (11) fit.
      {"middle piece lost, last piece fits",
       64,
       {{kFirst}, {kMiddle, Put::Lost}, {kLast}, {kStatus}, DrainHere()},
       {kStatus}},
      {"middle piece lost after the first was taken out",
       64,
       {{kFirst}, DrainHere(), {Bytes(64, 0x11), Put::Lost}, {kLast}, {kStatus}, DrainHere()},
       {kStatus}},
      {"first piece lost", 32, {{Cat({kFirst, kMiddle}), Put::Lost}, {kLast}, {kStatus}, DrainHere()}, {kStatus}},
      // The ring is full to the last byte: after the loss not even the mark fits, so the next
      // piece is lost too; once the reader made room the mark goes before the next message.
      {"ring full, the mark waits for room",
       32,
       {{Bytes(kFirst.begin(), kFirst.begin() + 12)},
        {Bytes(12, 0x11)},
        {kMiddle, Put::Lost},
        {kLast, Put::Lost},
        DrainHere(),
        {kLast},
        {kStatus},
        DrainHere()},
       {kStatus}},
      {"a loss between two whole messages costs nothing else",
       64,
       {{kStatus}, {Cat({kFirst, kMiddle, kLast}), Put::Lost}, {kStatus}, DrainHere()},
       {kStatus, kStatus}},
  };
}

TEST(JackInputRing, LostPiecesBreakTheMessageAtThePointOfLoss) {
  for (const RingCase& c : Cases()) {
    SCOPED_TRACE(c.szWhat);
    InputPath path(c.nRing);
    for (const Step& step : c.steps) {
      if (step.event.empty()) {
        path.Drain();
        continue;
      }
      EXPECT_EQ(path.ring.Put(step.event), step.expected);
    }
    EXPECT_EQ(path.receiver.messages, c.received);
  }
}

}  // namespace
