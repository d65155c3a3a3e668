#include "platform/Sync.h"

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
