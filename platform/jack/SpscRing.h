// A lock-free byte ring for exactly one writer thread and one reader thread, usable from a JACK
// process callback on either side: no allocation after construction, no locks, no system calls.
// The positions are atomics (release on publishing, acquire on taking), so everything written
// before a Write is visible to the thread that reads those bytes, also to the thread sanitizer.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class CSpscRing {
 public:
  // nCapacity is rounded up to a power of two. The memory is locked when the system allows it.
  explicit CSpscRing(std::size_t nCapacity) {
    m_nCapacity = 1;
    while (m_nCapacity < nCapacity) m_nCapacity <<= 1;
    m_pBuffer = std::make_unique<std::uint8_t[]>(m_nCapacity);
    m_bLocked = mlock(m_pBuffer.get(), m_nCapacity) == 0;
  }
  ~CSpscRing() {
    if (m_bLocked) munlock(m_pBuffer.get(), m_nCapacity);
  }
  CSpscRing(const CSpscRing&) = delete;
  CSpscRing& operator=(const CSpscRing&) = delete;

  // Writer side.
  std::size_t WriteSpace() const {
    return m_nCapacity - (m_write.load(std::memory_order_relaxed) - m_read.load(std::memory_order_acquire));
  }
  // Writes all n bytes or nothing.
  bool Write(const void* pData, std::size_t n) {
    const std::size_t w = m_write.load(std::memory_order_relaxed);
    if (m_nCapacity - (w - m_read.load(std::memory_order_acquire)) < n) return false;
    Copy(w, static_cast<const std::uint8_t*>(pData), n);
    m_write.store(w + n, std::memory_order_release);
    return true;
  }

  // Writes a header and a body as one piece: the reader sees both or neither.
  bool WriteRecord(const void* pHeader, std::size_t nHeader, const void* pBody, std::size_t nBody) {
    const std::size_t w = m_write.load(std::memory_order_relaxed);
    if (m_nCapacity - (w - m_read.load(std::memory_order_acquire)) < nHeader + nBody) return false;
    Copy(w, static_cast<const std::uint8_t*>(pHeader), nHeader);
    Copy(w + nHeader, static_cast<const std::uint8_t*>(pBody), nBody);
    m_write.store(w + nHeader + nBody, std::memory_order_release);
    return true;
  }

  // Reader side.
  std::size_t ReadSpace() const {
    return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed);
  }
  // Copies n bytes without taking them; false when fewer are there.
  bool Peek(void* pData, std::size_t n) const {
    const std::size_t r = m_read.load(std::memory_order_relaxed);
    if (m_write.load(std::memory_order_acquire) - r < n) return false;
    const std::size_t at = r & (m_nCapacity - 1);
    const std::size_t first = std::min(n, m_nCapacity - at);
    std::memcpy(pData, m_pBuffer.get() + at, first);
    std::memcpy(static_cast<std::uint8_t*>(pData) + first, m_pBuffer.get(), n - first);
    return true;
  }
  bool Read(void* pData, std::size_t n) {
    if (!Peek(pData, n)) return false;
    Advance(n);
    return true;
  }
  void Advance(std::size_t n) { m_read.store(m_read.load(std::memory_order_relaxed) + n, std::memory_order_release); }

  // Empties the ring; only while neither side is using it.
  void Reset() {
    m_read.store(0);
    m_write.store(0);
  }

 private:
  void Copy(std::size_t w, const std::uint8_t* pData, std::size_t n) {
    const std::size_t at = w & (m_nCapacity - 1);
    const std::size_t first = std::min(n, m_nCapacity - at);
    std::memcpy(m_pBuffer.get() + at, pData, first);
    std::memcpy(m_pBuffer.get(), pData + first, n - first);
  }

  std::size_t m_nCapacity = 0;
  std::unique_ptr<std::uint8_t[]> m_pBuffer;
  bool m_bLocked = false;
  std::atomic<std::size_t> m_read{0};
  std::atomic<std::size_t> m_write{0};
};
