// Text output that never holds up the caller: lines are queued and written by a thread of their
// own, so an update goes on at full pace when the terminal is slow or the pipe is full, and a
// pipe whose reader has gone only ends the output. The progress a caller replaces (a redrawn
// line) is dropped rather than queued up when the writer falls behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class COutputChannel {
 public:
  // Writes one piece of text; false once the destination is gone.
  using WriteFn = std::function<bool(const std::string&)>;
  explicit COutputChannel(WriteFn write);
  // Stops the writer; call Drain first (a writer blocked for good can't be joined).
  ~COutputChannel();
  COutputChannel(const COutputChannel&) = delete;
  COutputChannel& operator=(const COutputChannel&) = delete;

  void Write(std::string text);
  // Progress that a later call replaces: written unless a newer one comes first.
  void WriteReplaceable(std::string text);
  // True once everything queued has been written (or the destination is gone). A reader that
  // takes slowly gets everything; false once no piece has been taken for the time given (a
  // reader that has stopped taking).
  bool Drain(std::chrono::milliseconds stall);
  bool Gone() const;

 private:
  void ThreadProc();

  WriteFn m_write;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::string> m_queue;
  std::string m_replaceable;
  bool m_bReplaceable = false;
  bool m_bWriting = false;
  std::uint64_t m_nWritten = 0;  // pieces the destination has taken
  bool m_bGone = false;
  bool m_bStop = false;
  std::thread m_thread;
};
