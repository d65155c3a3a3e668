// The host side of a Linux MIDI input (CMidiInputQueue): bytes and short-message events from the
// input thread, and the host's buffers, start, stop and reset, in any order.
//
// Checked: a notification comes only for a buffer the host had queued, once, marked done and no
// longer queued, with no more bytes than it holds; a message longer than a buffer comes in full
// buffers and a last piece; the messages the host puts together are whole messages of the
// reassembly, in order, none altered or mixed with another; a reset gives every buffer back; and
// when input ran without stop or reset, every message arrives.
//
// Input: three bytes for the sizes of the host's three buffers (1..64 bytes, or 8192 from 0x80
// on), then operations: 0 bytes (a length byte and that many), 1 short-message event, 2 pump,
// 3 add buffer (a byte: which), 4 start, 5 stop, 6 reset, 7 modes (a byte: bit 0 the input thread
// pumps at once when woken, bit 1 the host keeps a returned buffer instead of handing it back).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/midi-common/MidiInputQueue.h"
#include "tools/fuzz/FuzzInput.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t BUFFERS = 3;

struct Harness {
  enum class State { Held, Queued };

  Harness()
      : queue(nullptr, &Harness::Callback, reinterpret_cast<std::uintptr_t>(this), [this] { Wake(); }),
        reference(CMidiInputQueue::MESSAGE_LIMIT) {}

  static void Callback(HMIDIIN, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                       std::uintptr_t) {
    auto* self = reinterpret_cast<Harness*>(dwInstance);
    auto* pHdr = reinterpret_cast<MIDIHDR*>(dwParam1);
    FUZZ_CHECK(wMsg == MIM_LONGDATA);
    const auto it = std::find_if(self->headers.begin(), self->headers.end(),
                                 [&](const MIDIHDR& h) { return &h == pHdr; });
    FUZZ_CHECK(it != self->headers.end());
    const auto i = static_cast<std::size_t>(it - self->headers.begin());
    FUZZ_CHECK(self->states[i] == State::Queued);
    self->states[i] = State::Held;
    const std::uint32_t flags = pHdr->dwFlags.load();
    FUZZ_CHECK((flags & MHDR_DONE) != 0 && (flags & MHDR_INQUEUE) == 0);
    FUZZ_CHECK(pHdr->dwBytesRecorded <= pHdr->dwBufferLength);
    if (pHdr->dwBytesRecorded == 0) return;
    const auto* p = reinterpret_cast<const std::uint8_t*>(pHdr->lpData);
    self->Piece(Bytes(p, p + pHdr->dwBytesRecorded), pHdr->dwBufferLength);
    if (!self->bKeepReturned) self->Add(i);
  }

  void Wake() {
    if (!bPumpAtOnce || bInPump) return;
    bInPump = true;
    queue.Pump();
    bInPump = false;
  }

  void Add(std::size_t i) {
    if (states[i] == State::Queued) {
      FUZZ_CHECK(queue.AddBuffer(&headers[i]) != MMSYSERR_NOERROR);  // already queued: refused
      return;
    }
    // Marked first: an input thread that pumps at once may fill and return it before AddBuffer
    // returns.
    states[i] = State::Queued;
    FUZZ_CHECK(queue.AddBuffer(&headers[i]) == MMSYSERR_NOERROR);
  }

  // A piece the host received: it belongs to the message being put together, or starts one.
  void Piece(Bytes piece, std::uint32_t nBufferLength) {
    if (piece.front() == 0xF0) current.clear();  // a message cut short by a reset is abandoned
    current.insert(current.end(), piece.begin(), piece.end());
    FUZZ_CHECK(current.front() == 0xF0);
    if (current.back() != 0xF7) {
      FUZZ_CHECK(piece.size() == nBufferLength);  // only the last piece may be short
      return;
    }
    const auto it = std::find(expected.begin() + static_cast<std::ptrdiff_t>(nMatched), expected.end(), current);
    FUZZ_CHECK(it != expected.end());
    nMatched = static_cast<std::size_t>(it - expected.begin()) + 1;
    ++nWhole;
    current.clear();
  }

  std::array<std::vector<char>, BUFFERS> memory;
  std::array<MIDIHDR, BUFFERS> headers;
  std::array<State, BUFFERS> states{};
  CMidiInputQueue queue;
  CSysexAssembler reference;  // the same bytes, reassembled apart from the queue
  std::vector<Bytes> expected;
  Bytes current;
  std::size_t nMatched = 0;
  std::size_t nWhole = 0;
  bool bPumpAtOnce = false;
  bool bInPump = false;
  bool bKeepReturned = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  CFuzzInput in({pData, nSize});
  Harness h;
  for (std::size_t i = 0; i < BUFFERS; ++i) {
    const std::uint8_t b = in.Byte();
    h.memory[i].resize(b >= 0x80 ? 8192 : 1 + b % 64);
    h.headers[i].lpData = h.memory[i].data();
    h.headers[i].dwBufferLength = static_cast<std::uint32_t>(h.memory[i].size());
    FUZZ_CHECK(h.queue.PrepareHeader(&h.headers[i]) == MMSYSERR_NOERROR);
  }

  bool bStarted = false;
  bool bEverStopped = false;  // a stop or reset, or bytes before the first start
  const CSysexAssembler::MessageFn keep = [&](std::span<const std::uint8_t> m) {
    if (bStarted) h.expected.emplace_back(m.begin(), m.end());
  };
  while (!in.Empty()) {
    switch (in.Byte() % 8) {
      case 0: {
        const Bytes bytes = ExactCopy(in.Take(in.Byte()));
        if (!bStarted) bEverStopped = true;
        h.reference.Feed(bytes, keep);
        h.queue.Feed(bytes);
        break;
      }
      case 1:
        h.reference.Interrupt();
        h.queue.Interrupt();
        break;
      case 2:
        h.queue.Pump();
        break;
      case 3:
        h.Add(in.Byte() % BUFFERS);
        break;
      case 4:
        FUZZ_CHECK(h.queue.Start() == MMSYSERR_NOERROR);
        bStarted = true;
        break;
      case 5:
        FUZZ_CHECK(h.queue.Stop() == MMSYSERR_NOERROR);
        bStarted = false;
        bEverStopped = true;
        break;
      case 6: {
        // Pumping at once, the input thread answers the reset; else it is taken to be wedged and
        // the buffers come back on this thread.
        const auto nWait = h.bPumpAtOnce ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(0);
        FUZZ_CHECK(h.queue.Reset(nWait) == MMSYSERR_NOERROR);
        bStarted = false;
        bEverStopped = true;
        FUZZ_CHECK(!h.queue.HasBuffers());
        for (Harness::State s : h.states) FUZZ_CHECK(s == Harness::State::Held);
        break;
      }
      default: {
        const std::uint8_t nModes = in.Byte();
        h.bPumpAtOnce = (nModes & 1) != 0;
        h.bKeepReturned = (nModes & 2) != 0;
        break;
      }
    }
  }

  // Input that ran undisturbed: with buffers handed back, every message arrives.
  if (!bEverStopped && bStarted && h.queue.DroppedCount() == 0) {
    h.bKeepReturned = false;
    for (std::size_t i = 0; i < BUFFERS; ++i) h.Add(i);
    h.queue.Pump();
    FUZZ_CHECK(h.nWhole == h.expected.size());
  }
  // Buffers still queued are given back before they go away.
  h.bKeepReturned = true;
  h.queue.Reset(std::chrono::milliseconds(0));
  return 0;
}
