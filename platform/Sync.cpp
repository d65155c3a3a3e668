#include "platform/Sync.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#endif

CEvent::CEvent(bool bManualReset, bool bInitialState) : m_bManualReset(bManualReset), m_bSignalled(bInitialState) {}

void CEvent::SetEvent() {
  {
    std::lock_guard lock(m_mutex);
    m_bSignalled = true;
  }
  if (m_bManualReset)
    m_cv.notify_all();
  else
    m_cv.notify_one();
}

void CEvent::ResetEvent() {
  std::lock_guard lock(m_mutex);
  m_bSignalled = false;
}

bool CEvent::Wait(std::uint32_t nTimeoutMs) {
  std::unique_lock lock(m_mutex);
  if (nTimeoutMs == WAIT_FOREVER)
    m_cv.wait(lock, [this] { return m_bSignalled; });
  else if (!m_cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [this] { return m_bSignalled; }))
    return false;
  if (!m_bManualReset) m_bSignalled = false;
  return true;
}

bool CEvent::Wait(std::chrono::milliseconds timeout) { return Wait(static_cast<std::uint32_t>(timeout.count())); }

bool CEvent::IsSignalled() const {
  std::lock_guard lock(m_mutex);
  return m_bSignalled;
}

CSemaphore::CSemaphore(std::int32_t nInitialCount, std::int32_t nMaximumCount)
    : m_nCount(nInitialCount), m_nMaximum(nMaximumCount) {}

bool CSemaphore::Release(std::int32_t nCount) {
  {
    std::lock_guard lock(m_mutex);
    if (nCount <= 0 || m_nCount > m_nMaximum - nCount) return false;
    m_nCount += nCount;
  }
  m_cv.notify_all();
  return true;
}

bool CSemaphore::Wait(std::uint32_t nTimeoutMs) {
  std::unique_lock lock(m_mutex);
  auto ready = [this] { return m_nCount > 0; };
  if (nTimeoutMs == WAIT_FOREVER)
    m_cv.wait(lock, ready);
  else if (!m_cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), ready))
    return false;
  --m_nCount;
  return true;
}

std::int32_t CSemaphore::Count() const {
  std::lock_guard lock(m_mutex);
  return m_nCount;
}

#if defined(__linux__)
namespace {
// The futex word is the counter itself (a std::atomic of 32 bits is the plain integer).
std::uint32_t* FutexWord(std::atomic<std::uint32_t>& value) { return reinterpret_cast<std::uint32_t*>(&value); }
}  // namespace

bool CWakeSignal::WaitSince(std::uint32_t nSeen, std::chrono::steady_clock::time_point deadline) {
  m_nWaiters.fetch_add(1);
  while (m_nCount.load() == nSeen) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    timespec relative{};
    relative.tv_sec = static_cast<time_t>(left / 1000000000);
    relative.tv_nsec = static_cast<long>(left % 1000000000);
    // Sleeps only while the count still is nSeen (steady_clock is CLOCK_MONOTONIC, the futex's clock).
    syscall(SYS_futex, FutexWord(m_nCount), FUTEX_WAIT_PRIVATE, nSeen, &relative, nullptr, 0);
  }
  m_nWaiters.fetch_sub(1);
  return m_nCount.load() != nSeen;
}

void CWakeSignal::Signal() {
  m_nCount.fetch_add(1);
  // A waiter counted itself before it looked at the count: one not counted yet sees the new count.
  if (m_nWaiters.load() != 0) syscall(SYS_futex, FutexWord(m_nCount), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
#else
bool CWakeSignal::WaitSince(std::uint32_t nSeen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  ++m_nWaiters;
  const bool bSignalled = m_cv.wait_until(lock, deadline, [&] { return m_nCount.load() != nSeen; });
  --m_nWaiters;
  return bSignalled;
}

void CWakeSignal::Signal() {
  bool bWaiting;
  {
    std::lock_guard lock(m_mutex);
    m_nCount.fetch_add(1);
    bWaiting = m_nWaiters.load() != 0;
  }
  if (bWaiting) m_cv.notify_all();
}
#endif
