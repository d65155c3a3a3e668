// The program's MIDI input port and its receive queue. The platform hands every completed System
// Exclusive buffer to InputCallback, which copies it into a ReceivedMessage at the tail of the
// queue; the receive thread takes messages out in arrival order with Peek and Pop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/MidiServices.h"
#include "platform/Sync.h"

constexpr std::uint32_t MIDI_IN_BUFFER_SIZE = 8192;
constexpr std::int32_t RECEIVE_COUNT_MAXIMUM = 50;
constexpr std::size_t DEVICE_NAME_SIZE = 40;

struct ReceivedMessage {
  std::unique_ptr<std::uint8_t[]> m_pData;  // one SysEx message (or the part of one that fit)
  std::uint32_t m_nLength = 0;              // 1..8192
  ReceivedMessage* m_pNext = nullptr;       // next younger message
};

class CMidiInPort {
 public:
  explicit CMidiInPort(MidiServices& services);
  ~CMidiInPort();
  CMidiInPort(const CMidiInPort&) = delete;
  CMidiInPort& operator=(const CMidiInPort&) = delete;

  // 1 when open (also when it already was), 0 when the platform refused. Uses m_nDeviceId.
  int Open();
  void Close();
  // The oldest message, returned with the queue lock held until Pop; nullptr (lock not held) when
  // a count unit arrived without a message. Waits until one of the two happens.
  ReceivedMessage* Peek();
  // Frees the oldest message and releases the queue lock.
  void Pop();
  // Makes a Peek that waits (or the next one) return nullptr: used when the window closes.
  void WakeConsumer();
  // Count units lost because the count was at its maximum; paid back by Pop (read by tests).
  std::int32_t LostCounts() const { return m_nLostCounts.load(); }

  std::uint32_t GetDeviceCount() const;
  // Fills szName (DEVICE_NAME_SIZE bytes) with device nDevice's name; empty when it can't be read.
  void GetDeviceName(std::uint32_t nDevice, char* szName) const;

  // Called on the backend's thread when the backend reports (MIM_CLOSE) that the device's port
  // went away; it must only take a short lock and signal. Set before the port is first opened.
  void SetDeviceGoneHandler(std::function<void()> handler) { m_onDeviceGone = std::move(handler); }
  // True once the backend reported the device's port gone, until the port is opened again.
  bool DeviceGone() const { return m_bDeviceGone.load(); }

  static void InputCallback(HMIDIIN hMidiIn, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                            std::uintptr_t dwParam2);

  bool IsOpen() const { return m_bOpen != 0; }

  HMIDIIN m_hMidiIn = nullptr;
  std::unique_ptr<MIDIHDR> m_pHeader;
  std::unique_ptr<CSemaphore> m_pCount;
  std::unique_ptr<CSemaphore> m_pLock;
  std::int32_t m_nDeviceId = 0;
  std::atomic<std::int32_t> m_bOpen{0};
  ReceivedMessage* m_pHead = nullptr;

 private:
  void RestoreLostCounts();

  MidiServices& m_services;
  std::unique_ptr<char[]> m_pBuffer;  // the receive buffer behind m_pHeader->lpData
  std::atomic<std::int32_t> m_nLostCounts{0};
  std::function<void()> m_onDeviceGone;
  std::atomic<bool> m_bDeviceGone{false};
  // Set while Close runs: a MIM_CLOSE that a service sends for the program's own close is not a
  // device that went away.
  std::atomic<bool> m_bClosing{false};
  // Header and buffer of a Close whose platform steps failed: the platform may still hold them.
  std::vector<std::pair<std::unique_ptr<MIDIHDR>, std::unique_ptr<char[]>>> m_retired;
};
