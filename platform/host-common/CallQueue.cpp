#include "platform/host-common/CallQueue.h"

#include <iterator>
#include <utility>

CCallQueue::CCallQueue(WakeHook wake, ClockFn clock)
    : m_wake(std::move(wake)), m_clock(std::move(clock)), m_guiThread(std::this_thread::get_id()) {}

bool CCallQueue::IsClosed() const {
  std::lock_guard lock(m_mutex);
  return m_bClosed;
}

void CCallQueue::Post(std::function<void()> fn, std::uint32_t nKey) {
  if (OnGuiThread()) {
    if (!IsClosed()) fn();
    return;
  }
  Enqueue({[fn = std::move(fn)](bool bLive) {
             if (bLive) fn();
           },
           nKey},
          Wake::Soon);
}

bool CCallQueue::Enqueue(QueuedCall call, Wake wake) {
  std::lock_guard lock(m_mutex);
  if (m_bClosed) return false;
  if (call.nKey != 0) {
    for (auto it = m_queue.rbegin(); it != m_queue.rend() && it->nKey != 0; ++it) {
      if (it->nKey == call.nKey) {
        m_queue.erase(std::next(it).base());
        break;
      }
    }
  }
  m_queue.push_back(std::move(call));
  if (wake == Wake::Now) {
    m_wake(Wake::Now);
  } else if (!m_bRunScheduled) {
    m_bRunScheduled = true;
    m_wake(Wake::Soon);
  }
  return true;
}

void CCallQueue::Run() {
  std::size_t nLeft = 0;
  {
    std::lock_guard lock(m_mutex);
    m_bRunScheduled = false;
    nLeft = m_queue.size();
  }
  m_lastRun = m_clock();
  for (; nLeft > 0; --nLeft) {
    Task task;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty() || m_bClosed) return;
      task = std::move(m_queue.front().run);
      m_queue.pop_front();
    }
    task(true);
  }
}

std::chrono::milliseconds CCallQueue::DueIn() const {
  constexpr std::chrono::milliseconds interval(DIALOG_REFRESH_INTERVAL_MS);
  if (!m_lastRun) return std::chrono::milliseconds::zero();
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - *m_lastRun);
  return since < interval ? interval - since : std::chrono::milliseconds::zero();
}

void CCallQueue::Close() {
  std::deque<QueuedCall> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_bClosed = true;
    dropped.swap(m_queue);
  }
  for (QueuedCall& call : dropped) call.run(false);  // releases the waiters; touches no window
}
