// Event and semaphore objects with the semantics the updater relies on (Windows kernel objects),
// built on the standard library so that every platform shares one tested implementation; and
// threads started at a priority.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

enum class ThreadPriority {
  Normal,
  AboveNormal,  // one step above normal
};

// Sets the calling thread's priority; false when the platform does not grant it (per platform:
// platform/win32/Win32Thread.cpp, platform/posix/PosixThread.cpp).
bool SetCurrentThreadPriority(ThreadPriority priority);

// Starts fn(args...) on a new thread that runs at the given priority from its first step on.
template <typename Fn, typename... Args>
std::thread StartThread(ThreadPriority priority, Fn&& fn, Args&&... args) {
  return std::thread(
      [priority](auto&& f, auto&&... a) {
        SetCurrentThreadPriority(priority);
        std::invoke(std::forward<decltype(f)>(f), std::forward<decltype(a)>(a)...);
      },
      std::forward<Fn>(fn), std::forward<Args>(args)...);
}

// Time-out value meaning "wait as long as it takes".
constexpr std::uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

// An event that is either auto-reset (a successful wait consumes the signal, one waiter wakes) or
// manual-reset (stays signalled until Reset, every waiter wakes).
class CEvent {
 public:
  explicit CEvent(bool bManualReset = false, bool bInitialState = false);
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // True when signalled within nTimeoutMs (WAIT_FOREVER: no limit), false on time-out.
  bool Wait(std::uint32_t nTimeoutMs);
  // Same, with a duration.
  bool Wait(std::chrono::milliseconds timeout);
  bool IsSignalled() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  const bool m_bManualReset;
  bool m_bSignalled;
};

// A counting semaphore with a maximum: a release beyond the maximum fails and changes nothing.
class CSemaphore {
 public:
  CSemaphore(std::int32_t nInitialCount, std::int32_t nMaximumCount);
  CSemaphore(const CSemaphore&) = delete;
  CSemaphore& operator=(const CSemaphore&) = delete;

  // Adds nCount units; false (and no change) when that would exceed the maximum.
  bool Release(std::int32_t nCount = 1);
  // Takes one unit; false on time-out.
  bool Wait(std::uint32_t nTimeoutMs);
  std::int32_t Count() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::int32_t m_nCount;
  const std::int32_t m_nMaximum;
};

// A wake-up for every thread waiting on a condition that another thread makes true. Signal takes
// no lock and never waits, so a real-time thread (JACK's process callback) may give it; where the
// platform has futexes (Linux) it is one atomic step, and a system call only when a thread waits.
//
// Use: the waiter takes Count(), then tests its condition, then WaitSince(that count); the
// signalling thread makes the condition true, then calls Signal. A signal between the waiter's
// test and its wait is never lost: the count has moved and the wait returns at once.
class CWakeSignal {
 public:
  CWakeSignal() = default;
  CWakeSignal(const CWakeSignal&) = delete;
  CWakeSignal& operator=(const CWakeSignal&) = delete;

  std::uint32_t Count() const { return m_nCount.load(); }
  // Waits until Signal has been given since nSeen was taken, or until the deadline; true when
  // it was given. May return true early for a signal given for another waiter's condition.
  bool WaitSince(std::uint32_t nSeen, std::chrono::steady_clock::time_point deadline);
  void Signal();

 private:
  std::atomic<std::uint32_t> m_nCount{0};
  std::atomic<std::uint32_t> m_nWaiters{0};
  // Without futexes: the waiters sleep on a condition variable, and Signal takes its lock.
  std::mutex m_mutex;
  std::condition_variable m_cv;
};
