// Reassembles System Exclusive messages from the pieces a MIDI system delivers them in. The ALSA
// sequencer hands a long SysEx over as several events (the kernel's MIDI drivers cut it into
// chunks), and JACK bridges may do the same; the program's input port wants whole messages.
//
// Rules, byte by byte:
//  - 0xF0 starts a message; an unfinished message before it is discarded.
//  - 0xF7 ends the message under way, which is handed out whole (0xF0 ... 0xF7).
//  - Real-time bytes (0xF8..0xFF) may sit inside a SysEx on the wire and are skipped.
//  - Any other status byte (or Interrupt(), for a short message event between chunks) ends a
//    message without 0xF7: it is discarded.
//  - Data bytes outside a message are garbage and skipped.
//  - A message longer than the bound is discarded as a whole, up to its 0xF7; the memory held is
//    never more than the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class CSysexAssembler {
 public:
  using MessageFn = std::function<void(std::span<const std::uint8_t>)>;

  explicit CSysexAssembler(std::size_t nLimit);

  // Feeds bytes in arrival order; onMessage is called for every completed message, before Feed
  // returns. The span is valid only during the call.
  void Feed(std::span<const std::uint8_t> bytes, const MessageFn& onMessage);
  // A non-SysEx event arrived: an unfinished message is discarded.
  void Interrupt();
  // Forgets any unfinished message (input restarted).
  void Reset();

  bool InMessage() const { return m_state != State::Idle; }
  std::uint64_t DiscardedCount() const { return m_nDiscarded; }
  std::size_t Limit() const { return m_nLimit; }

 private:
  enum class State { Idle, Collecting, Skipping };
  void Discard();

  std::size_t m_nLimit;
  State m_state = State::Idle;
  std::vector<std::uint8_t> m_message;
  std::uint64_t m_nDiscarded = 0;
};
