// The program's MIDI output port. Every byte that goes to the device passes through SendLong,
// which returns when the platform has sent the whole message (or the send has failed).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/MidiServices.h"
#include "platform/Timing.h"

class CMidiOutPort {
 public:
  CMidiOutPort(MidiServices& services, const TimingTable& timing);
  ~CMidiOutPort();
  CMidiOutPort(const CMidiOutPort&) = delete;
  CMidiOutPort& operator=(const CMidiOutPort&) = delete;

  // 1 when open on that number, 0 when the platform refused.
  int Open(std::int32_t nDeviceId);
  // 1 when a handle was released, 0 when the port was already closed.
  int Close();
  // 1 when the whole message has gone out, 0 when it was not sent (closed port, refused, or not
  // completed within the timing table's send limit).
  int SendLong(MIDIHDR* pHeader);

  std::uint32_t GetDeviceCount() const;
  void GetDeviceName(std::uint32_t nDevice, char* szName) const;  // DEVICE_NAME_SIZE bytes

  bool IsOpen() const;

  std::int32_t m_nDeviceId = 0;

 private:
  MidiServices& m_services;
  const TimingTable& m_timing;
  mutable std::mutex m_mutex;  // guards m_hMidiOut and the in-flight count
  HMIDIOUT m_hMidiOut = nullptr;
};
