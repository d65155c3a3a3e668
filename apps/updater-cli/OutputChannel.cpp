#include "apps/updater-cli/OutputChannel.h"

COutputChannel::COutputChannel(WriteFn write)
    : m_write(std::move(write)), m_thread(&COutputChannel::ThreadProc, this) {}

COutputChannel::~COutputChannel() {
  {
    std::lock_guard lock(m_mutex);
    m_bStop = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

void COutputChannel::Write(std::string text) {
  {
    std::lock_guard lock(m_mutex);
    if (m_bGone) return;
    // A replaceable line already waiting goes first, so the order on screen stays.
    if (m_bReplaceable) {
      m_queue.push_back(std::move(m_replaceable));
      m_bReplaceable = false;
    }
    m_queue.push_back(std::move(text));
  }
  m_cv.notify_all();
}

void COutputChannel::WriteReplaceable(std::string text) {
  {
    std::lock_guard lock(m_mutex);
    if (m_bGone) return;
    m_replaceable = std::move(text);
    m_bReplaceable = true;
  }
  m_cv.notify_all();
}

bool COutputChannel::Drain(std::chrono::milliseconds stall) {
  std::unique_lock lock(m_mutex);
  auto drained = [this] { return m_bGone || (m_queue.empty() && !m_bReplaceable && !m_bWriting); };
  while (!drained()) {
    const std::uint64_t nWritten = m_nWritten;
    if (!m_cv.wait_for(lock, stall, [&] { return drained() || m_nWritten != nWritten; })) return false;
  }
  return true;
}

bool COutputChannel::Gone() const {
  std::lock_guard lock(m_mutex);
  return m_bGone;
}

void COutputChannel::ThreadProc() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_bStop || !m_queue.empty() || m_bReplaceable; });
    if (m_queue.empty() && !m_bReplaceable) return;  // stopped with nothing left
    std::string text;
    if (!m_queue.empty()) {
      text = std::move(m_queue.front());
      m_queue.pop_front();
    } else {
      text = std::move(m_replaceable);
      m_bReplaceable = false;
    }
    m_bWriting = true;
    lock.unlock();
    const bool bWritten = m_write(text);
    lock.lock();
    m_bWriting = false;
    ++m_nWritten;
    if (!bWritten) {
      m_bGone = true;
      m_queue.clear();
      m_bReplaceable = false;
    }
    m_cv.notify_all();
  }
}
