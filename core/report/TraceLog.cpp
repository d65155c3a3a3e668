/*
 * Turns MIDI messages into timed lines of hex and keeps them within a limit on bytes. Add files
 * each line into a head with the beginning of the operation or a tail with its latest messages,
 * and Snapshot joins the two with a note of the gap. One mutex guards both parts and the counts.
 */
#include "report/TraceLog.h"

#include <cstdio>

std::string TraceMessageText(TraceWay way, std::span<const std::uint8_t> bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string line = way == TraceWay::FromDevice ? "<-DEVICE" : "->DEVICE";
  if (way == TraceWay::NotSent) line += " (not sent)";
  line.reserve(line.size() + bytes.size() * 3);
  for (const std::uint8_t b : bytes) {
    line += ' ';
    line += HEX[b >> 4];
    line += HEX[b & 0x0F];
  }
  return line;
}

std::string TimedTraceLine(std::chrono::steady_clock::time_point start, TraceWay way,
                           std::span<const std::uint8_t> bytes) {
  // The steady clock keeps the stamps from jumping when the system time is set.
  const double fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%11.6f ", fSeconds);
  std::string line(stamp);
  line.append(TraceMessageText(way, bytes)).append("\n");
  return line;
}

// The tail gets what the head leaves, so both add up to the limit despite the rounding: 100 gives
// 12 and 88.
CTraceLog::CTraceLog(std::size_t nMaxBytes)
    : m_nHeadMax(nMaxBytes / 8), m_nTailMax(nMaxBytes - nMaxBytes / 8), m_start(std::chrono::steady_clock::now()) {}

void CTraceLog::Restart() {
  std::lock_guard lock(m_mutex);
  m_start = std::chrono::steady_clock::now();
  m_head.clear();
  m_tail.clear();
  m_nTailBytes = 0;
  m_nLines = 0;
  m_nLeftOut = 0;
}

void CTraceLog::Add(TraceWay way, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  // Stamped under the lock, so the lines are stored in the order of their times.
  std::string line = TimedTraceLine(m_start, way, bytes);
  ++m_nLines;
  // The head fills first and stays; once it is full, the tail keeps the latest lines.
  if (m_tail.empty() && m_head.size() + line.size() <= m_nHeadMax) {
    m_head += line;
    return;
  }
  m_nTailBytes += line.size();
  m_tail.push_back(std::move(line));
  // Whole lines go, oldest first: with a limit of 88, 80 bytes held and 30 added, lines are
  // dropped until at most 88 remain. m_nLines still counts them.
  while (m_nTailBytes > m_nTailMax && !m_tail.empty()) {
    m_nTailBytes -= m_tail.front().size();
    m_tail.pop_front();
    ++m_nLeftOut;
  }
}

CTracingMidiServices::Sink CTraceLog::Sink() {
  // The sink holds a bare pointer to this log, which must outlive it.
  return [this](TraceWay way, std::span<const std::uint8_t> bytes) { Add(way, bytes); };
}

CTraceLog::Text CTraceLog::Snapshot() const {
  std::lock_guard lock(m_mutex);
  Text text;
  text.nLines = m_nLines;
  text.nLeftOut = m_nLeftOut;
  text.lines.reserve(m_head.size() + m_nTailBytes + 64);
  text.lines = m_head;
  if (m_nLeftOut > 0) text.lines.append("(").append(std::to_string(m_nLeftOut)).append(" lines left out here)\n");
  for (const std::string& line : m_tail) text.lines += line;
  return text;
}
