// The input side of one JACK port, between the process callback and the backend's input thread:
// the callback puts every SysEx event (a whole message or a piece of one) into a lock-free ring as
// a record; the input thread takes the records out in order and hands them to the reassembly
// (CMidiInputQueue: Feed for bytes, Interrupt for a break). Pure: no JACK call, so it is tested
// and fuzzed without a server.
//
// Records: a 32-bit length and that many bytes. Length 0 stands for a short message, which only
// breaks an unfinished SysEx; LOSS_MARK stands for events lost to a full ring. The mark sits in
// the ring exactly where the events went missing, so the reassembly drops the message under way at
// the point of loss (as an input drops any SysEx that breaks off) and takes the pieces after the
// gap for the garbage they are, up to the next F0: what came before a gap is never joined to what
// came after it. When not even the mark fits, it waits for room and every event until then is
// lost with it, so nothing that follows the gap can overtake the mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/jack/SpscRing.h"

class CJackInputRing {
 public:
  // What became of one event.
  enum class PutResult { Ignored, Queued, Lost };

  explicit CJackInputRing(std::size_t nCapacity) : m_ring(nCapacity) {}

  // Process callback (real-time: no allocation, no lock, no waiting). Real-time bytes are ignored;
  // a SysEx event or piece is queued whole; any other message is queued as a break.
  PutResult Put(std::span<const std::uint8_t> event) {
    if (event.empty() || event[0] >= 0xF8) return PutResult::Ignored;
    const std::uint8_t first = event[0];
    const bool bShort = (first & 0x80) != 0 && first != 0xF0 && first != 0xF7;
    const std::uint32_t nLength = bShort ? 0 : static_cast<std::uint32_t>(event.size());
    // An unmarked loss needs its mark in front of this event: both fit, or the event is lost too.
    const std::size_t nNeeded = (m_bLossPending ? sizeof LOSS_MARK : 0) + sizeof nLength + nLength;
    if (event.size() >= LOSS_MARK || m_ring.WriteSpace() < nNeeded) {
      m_bLossPending = true;
      return PutResult::Lost;
    }
    if (m_bLossPending) PutLossMark();
    // Length and bytes are published together, so the reader never sees half a record.
    std::uint8_t header[sizeof nLength];
    std::memcpy(header, &nLength, sizeof nLength);
    m_ring.WriteRecord(header, sizeof header, event.data(), nLength);
    return PutResult::Queued;
  }

  // Process callback, at the end of each cycle: a loss not yet marked is marked as soon as there
  // is room, so that the reader learns of it without waiting for further events. True when the
  // mark was written now.
  bool FlushLoss() { return m_bLossPending && PutLossMark(); }

  // Input thread: hands every whole record to sink (Feed(std::span<const std::uint8_t>) and
  // Interrupt()), in order. record is the thread's scratch space.
  template <typename Sink>
  void Drain(Sink& sink, std::vector<std::uint8_t>& record) {
    for (;;) {
      std::uint32_t nLength = 0;
      const std::size_t nReadable = m_ring.ReadSpace();
      if (nReadable < sizeof nLength) break;
      m_ring.Peek(&nLength, sizeof nLength);
      if (nLength == 0 || nLength == LOSS_MARK) {
        m_ring.Advance(sizeof nLength);
        sink.Interrupt();
        continue;
      }
      if (nReadable < sizeof nLength + nLength) break;  // the rest is still being written
      m_ring.Advance(sizeof nLength);
      record.resize(nLength);
      m_ring.Read(record.data(), nLength);
      sink.Feed(std::span<const std::uint8_t>(record));
    }
  }

  // Empties the ring; only while neither side is using it.
  void Reset() {
    m_ring.Reset();
    m_bLossPending = false;
  }

 private:
  static constexpr std::uint32_t LOSS_MARK = 0xFFFFFFFFu;

  bool PutLossMark() {
    const std::uint32_t nMark = LOSS_MARK;
    if (!m_ring.Write(&nMark, sizeof nMark)) return false;
    m_bLossPending = false;
    return true;
  }

  CSpscRing m_ring;
  bool m_bLossPending = false;  // callback side only (and Reset, while the callback is kept out)
};
