#include "platform/midi-common/MidiInputQueue.h"

#include <algorithm>
#include <cstring>

#include "platform/midi-common/MidiHeaderBook.h"

CMidiInputQueue::CMidiInputQueue(HMIDIIN hMidiIn, MidiInProc pCallback, std::uintptr_t dwInstance,
                                 std::function<void()> wake)
    : m_hMidiIn(hMidiIn), m_pCallback(pCallback), m_dwInstance(dwInstance), m_wake(std::move(wake)) {}

MMRESULT CMidiInputQueue::PrepareHeader(MIDIHDR* pHdr) { return PrepareMidiHeader(pHdr); }

MMRESULT CMidiInputQueue::UnprepareHeader(MIDIHDR* pHdr) {
  std::lock_guard lock(m_mutex);
  return UnprepareMidiHeader(pHdr);
}

MMRESULT CMidiInputQueue::AddBuffer(MIDIHDR* pHdr) {
  {
    std::lock_guard lock(m_mutex);
    if (MMRESULT nResult = CheckMidiHeaderToQueue(pHdr); nResult != MMSYSERR_NOERROR) return nResult;
    pHdr->dwBytesRecorded = 0;
    MarkMidiHeaderQueued(pHdr);
    m_buffers.push_back(pHdr);
  }
  m_wake();
  return MMSYSERR_NOERROR;
}

MMRESULT CMidiInputQueue::Start() {
  {
    std::lock_guard lock(m_mutex);
    m_bStarted = true;
  }
  m_wake();
  return MMSYSERR_NOERROR;
}

MMRESULT CMidiInputQueue::Stop() {
  std::lock_guard lock(m_mutex);
  m_bStarted = false;
  return MMSYSERR_NOERROR;
}

bool CMidiInputQueue::HasBuffers() {
  std::lock_guard lock(m_mutex);
  return !m_buffers.empty();
}

bool CMidiInputQueue::IsStarted() {
  std::lock_guard lock(m_mutex);
  return m_bStarted;
}

std::uint64_t CMidiInputQueue::DroppedCount() {
  std::lock_guard lock(m_mutex);
  return m_nDropped;
}

MMRESULT CMidiInputQueue::Reset(std::chrono::milliseconds nWait) {
  std::uint64_t nTicket;
  {
    std::lock_guard lock(m_mutex);
    m_bStarted = false;
    nTicket = ++m_nResetRequests;
  }
  m_wake();
  std::unique_lock lock(m_mutex);
  if (m_resetDone.wait_for(lock, nWait, [&] { return m_nResetsDone >= nTicket; })) return MMSYSERR_NOERROR;
  // The input thread did not answer: return the buffers here.
  std::vector<MIDIHDR*> returned;
  ReturnAllLocked(returned);
  m_nResetsDone = m_nResetRequests;
  lock.unlock();
  for (MIDIHDR* pHdr : returned) Notify(pHdr);
  return MMSYSERR_NOERROR;
}

void CMidiInputQueue::ReturnAllLocked(std::vector<MIDIHDR*>& out) {
  for (MIDIHDR* pHdr : m_buffers) {
    pHdr->dwBytesRecorded = 0;
    out.push_back(pHdr);
  }
  m_buffers.clear();
  m_pending.clear();
  m_nPendingBytes = 0;
  m_nPendingOffset = 0;
}

void CMidiInputQueue::Notify(MIDIHDR* pHdr) {
  MarkMidiHeaderDone(pHdr);
  m_pCallback(m_hMidiIn, MIM_LONGDATA, m_dwInstance, reinterpret_cast<std::uintptr_t>(pHdr), 0);
}

void CMidiInputQueue::Feed(std::span<const std::uint8_t> bytes) {
  m_assembler.Feed(bytes, [this](std::span<const std::uint8_t> message) {
    std::lock_guard lock(m_mutex);
    if (!m_bStarted || m_bGone) return;  // input stopped: WinMM drops what arrives meanwhile
    if (m_nPendingBytes + message.size() > PENDING_LIMIT) {
      ++m_nDropped;
      return;
    }
    m_pending.emplace_back(message.begin(), message.end());
    m_nPendingBytes += message.size();
  });
}

void CMidiInputQueue::Interrupt() { m_assembler.Interrupt(); }

void CMidiInputQueue::PortGone() {
  m_assembler.Interrupt();  // a message the port broke off in never completes
  std::lock_guard lock(m_mutex);
  m_bGone = true;
}

void CMidiInputQueue::Pump() {
  for (;;) {
    std::vector<MIDIHDR*> returned;
    MIDIHDR* pHdr = nullptr;
    bool bResetHandled = false;
    bool bTellGone = false;
    {
      std::lock_guard lock(m_mutex);
      if (m_nResetsDone < m_nResetRequests) {
        ReturnAllLocked(returned);
        m_assembler.Reset();
        bResetHandled = true;
      } else if (m_bStarted && !m_buffers.empty() && !m_pending.empty()) {
        pHdr = m_buffers.front();
        m_buffers.pop_front();
        const std::vector<std::uint8_t>& message = m_pending.front();
        const std::size_t n = std::min<std::size_t>(pHdr->dwBufferLength, message.size() - m_nPendingOffset);
        std::memcpy(pHdr->lpData, message.data() + m_nPendingOffset, n);
        pHdr->dwBytesRecorded = static_cast<std::uint32_t>(n);
        m_nPendingOffset += n;
        if (m_nPendingOffset == message.size()) {
          m_nPendingBytes -= message.size();
          m_pending.pop_front();
          m_nPendingOffset = 0;
        }
      } else if (m_bGone && !m_bGoneSent && m_bStarted && (m_pending.empty() || m_buffers.empty())) {
        // Everything that arrived before the port went has been delivered (or waits for a buffer
        // that the program, told now, will not hand over again).
        m_bGoneSent = true;
        bTellGone = true;
      } else {
        return;
      }
    }
    if (bTellGone) {
      m_pCallback(m_hMidiIn, MIM_CLOSE, m_dwInstance, 0, 0);
      continue;
    }
    if (bResetHandled) {
      for (MIDIHDR* p : returned) Notify(p);
      {
        std::lock_guard lock(m_mutex);
        m_nResetsDone = m_nResetRequests;
      }
      m_resetDone.notify_all();
      continue;
    }
    Notify(pHdr);
  }
}
