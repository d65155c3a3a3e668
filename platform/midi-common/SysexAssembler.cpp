#include "platform/midi-common/SysexAssembler.h"

CSysexAssembler::CSysexAssembler(std::size_t nLimit) : m_nLimit(nLimit < 2 ? 2 : nLimit) {
  m_message.reserve(m_nLimit);
}

void CSysexAssembler::Discard() {
  if (m_state != State::Idle) ++m_nDiscarded;
  m_message.clear();
  m_state = State::Idle;
}

void CSysexAssembler::Interrupt() { Discard(); }

void CSysexAssembler::Reset() {
  m_message.clear();
  m_state = State::Idle;
}

void CSysexAssembler::Feed(std::span<const std::uint8_t> bytes, const MessageFn& onMessage) {
  for (std::uint8_t b : bytes) {
    if (b >= 0xF8) continue;  // real-time byte, never part of the message
    if (b == 0xF0) {
      if (m_state == State::Collecting) Discard();
      // A skipped (over-long) message was counted when the skipping began.
      m_message.clear();
      m_message.push_back(b);
      m_state = State::Collecting;
      continue;
    }
    if (b == 0xF7) {
      if (m_state == State::Collecting) {
        if (m_message.size() >= m_nLimit) {
          Discard();
          continue;
        }
        m_message.push_back(b);
        m_state = State::Idle;
        onMessage(std::span<const std::uint8_t>(m_message));
        m_message.clear();
      } else {
        m_state = State::Idle;  // end of a skipped message, or a stray end byte
      }
      continue;
    }
    if (b & 0x80) {  // another status byte ends a SysEx without its end byte
      if (m_state == State::Collecting) Discard();
      m_state = State::Idle;
      continue;
    }
    if (m_state != State::Collecting) continue;  // garbage, or the rest of an over-long message
    if (m_message.size() + 1 >= m_nLimit) {
      // No room left for this byte and the end byte: the message is over the bound.
      Discard();
      m_state = State::Skipping;
      continue;
    }
    m_message.push_back(b);
  }
}
