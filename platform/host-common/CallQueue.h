// The calls that other threads make on one window, carried out on the window's GUI thread: the
// part of the threading contract in platform/DialogHost.h that every window host shares. A host
// keeps one queue per window and supplies only its wake-up of the GUI thread (a queued event, a
// posted message) and, for the calls nobody waits for, a timer.
//
// - A call made on the GUI thread runs at once. A call from any other thread is queued and the GUI
//   thread runs it from its loop (or from the loop of a box it is showing), in the order it was
//   queued, so the calls of one thread run in the order they were made.
// - Calls nobody waits for (Post) are run at most once per DIALOG_REFRESH_INTERVAL_MS: a worker
//   sets the status and the progress block by block, some hundred times a second, and the screen
//   need not follow faster than the eye. A call with a key (it only sets a value: one control's
//   text, the progress position) replaces an earlier one with the same key that has not run yet
//   when only calls with keys lie between them: it would be overwritten before the screen shows it.
// - Calls that return a value (Call) wait for the GUI thread, which is woken at once for them.
// - Once the queue is closed (the window is destroyed), queued and later calls are not run: callers
//   waiting for a value get their fallback at once, so a worker that is still ending never touches
//   a window that is gone and never waits for a GUI thread that has stopped serving it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/DialogHost.h"

// Keys of the calls that only set a value.
constexpr std::uint32_t CallKeyOfItemText(int nId) { return 0x10000 | static_cast<std::uint32_t>(nId & 0xFFFF); }
inline constexpr std::uint32_t CALL_KEY_PROGRESS_POS = 0x20000;

class CCallQueue {
 public:
  // How the GUI thread is to be woken: Now, a caller waits for an answer (call Run); Soon, calls
  // nobody waits for are queued (see DueIn).
  enum class Wake { Now, Soon };
  // Called with the queue's lock held (so a Close cannot come between the decision and the
  // wake-up): it must only post, never block nor call back into the queue. One Soon per batch of
  // calls, not one per call (a thread's message queue has a limit).
  using WakeHook = std::function<void(Wake)>;
  using Clock = std::chrono::steady_clock;
  using ClockFn = std::function<Clock::time_point()>;

  // Made on the GUI thread. clock: the time source of the refresh interval (tests pass their own).
  explicit CCallQueue(WakeHook wake, ClockFn clock = &Clock::now);
  CCallQueue(const CCallQueue&) = delete;
  CCallQueue& operator=(const CCallQueue&) = delete;

  bool OnGuiThread() const { return std::this_thread::get_id() == m_guiThread; }
  bool IsClosed() const;

  // Any thread: carries out fn on the GUI thread without waiting; nKey as above (0: no key).
  void Post(std::function<void()> fn, std::uint32_t nKey = 0);
  // Any thread: carries out fn on the GUI thread and returns its result; fallback when the queue is
  // closed before fn has run.
  template <typename T>
  T Call(std::function<T()> fn, T fallback);

  // GUI thread, on a Now wake-up or when the host's timer fires. Runs the calls queued when it
  // starts, no more: a worker that queues faster than the window carries them out would otherwise
  // keep the thread here, and the window would answer nothing meanwhile. Calls queued during the
  // run have woken the thread again. Runs one call at a time without the lock: a call may open a
  // box whose loop runs further calls.
  void Run();
  // GUI thread, on a Soon wake-up: zero when the last run is an interval ago (the host runs the
  // queue now), else the rest of the interval (the host arms its timer for it). The host stops its
  // timer before every run, not after: a box opened by a call may take a Soon wake-up meanwhile.
  std::chrono::milliseconds DueIn() const;
  // GUI thread, after the window's OnDestroy: the calls still queued are answered with their
  // fallback, and every later call is ignored.
  void Close();

 private:
  // bLive: run on the GUI thread; false when the queue closed first (only release the waiter).
  using Task = std::function<void(bool bLive)>;
  struct QueuedCall {
    Task run;
    std::uint32_t nKey = 0;
  };
  // False when the queue is closed (the call is not queued).
  bool Enqueue(QueuedCall call, Wake wake);

  const WakeHook m_wake;
  const ClockFn m_clock;
  const std::thread::id m_guiThread;
  mutable std::mutex m_mutex;  // m_queue, m_bClosed, m_bRunScheduled
  std::deque<QueuedCall> m_queue;
  bool m_bClosed = false;
  bool m_bRunScheduled = false;                // a Soon wake-up is out or the host's timer runs
  std::optional<Clock::time_point> m_lastRun;  // GUI thread
};

template <typename T>
T CCallQueue::Call(std::function<T()> fn, T fallback) {
  if (OnGuiThread()) return IsClosed() ? fallback : fn();
  auto pPromise = std::make_shared<std::promise<T>>();
  std::future<T> answer = pPromise->get_future();
  const bool bQueued = Enqueue(
      {[pPromise, fn = std::move(fn), fallback](bool bLive) { pPromise->set_value(bLive ? fn() : fallback); }},
      Wake::Now);
  if (!bQueued) return fallback;
  return answer.get();
}
