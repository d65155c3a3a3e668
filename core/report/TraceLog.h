// The conversation with the device as text, one line per message: the time since the trace
// began, "->DEVICE" for what the program sent ("->DEVICE (not sent)" for a message the MIDI
// system refused), "<-DEVICE" for what the device sent, then the bytes in hex. updater-cli writes
// these lines (-v, --trace); CTraceLog keeps them, bounded, for the report to support.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>

#include "report/TracingMidiServices.h"

// "->DEVICE F0 7E 7F 06 01 F7" ("(not sent)" after the direction where the system refused it).
std::string TraceMessageText(TraceWay way, std::span<const std::uint8_t> bytes);
// The same after the seconds since start ("   1.250000 ->DEVICE ..."), with its line end.
std::string TimedTraceLine(std::chrono::steady_clock::time_point start, TraceWay way,
                           std::span<const std::uint8_t> bytes);

// The trace of one operation, kept for the report. Lines are taken from any thread (it is a
// TracingMidiServices sink: it formats, copies and returns). It keeps at most about nMaxBytes of
// text: the first lines (how the conversation began) and the latest (how it ended); the lines
// between are counted as left out.
class CTraceLog {
 public:
  static constexpr std::size_t DEFAULT_MAX_BYTES = 16 * 1024 * 1024;  // a whole update fits
  explicit CTraceLog(std::size_t nMaxBytes = DEFAULT_MAX_BYTES);

  // A new operation: the lines so far go, and the times count from now.
  void Restart();
  void Add(TraceWay way, std::span<const std::uint8_t> bytes);
  // A sink for CTracingMidiServices that adds to this log (which must outlive it).
  CTracingMidiServices::Sink Sink();

  struct Text {
    std::string lines;         // each line with its end; a line saying how many were left out
    std::size_t nLines = 0;    // lines traced since the restart
    std::size_t nLeftOut = 0;  // of them, not kept
  };
  Text Snapshot() const;

 private:
  const std::size_t m_nHeadMax;
  const std::size_t m_nTailMax;
  mutable std::mutex m_mutex;
  std::chrono::steady_clock::time_point m_start;
  std::string m_head;
  std::deque<std::string> m_tail;
  std::size_t m_nTailBytes = 0;
  std::size_t m_nLines = 0;
  std::size_t m_nLeftOut = 0;
};
