// The program's MIDI output port. Every byte that goes to the device passes through SendLong,
// which returns when the platform has sent the whole message (or the send has failed).
#pragma once

#include <atomic>
#include <condition_variable>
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
  // 1 when a handle was released, 0 when the port was already closed. A send under way on
  // another thread is called back (it fails) before the handle goes.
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
  mutable std::mutex m_mutex;  // guards m_hMidiOut, m_nInFlight and m_nResets
  std::condition_variable m_idle;  // signalled when a send ends
  HMIDIOUT m_hMidiOut = nullptr;
  std::int32_t m_nInFlight = 0;    // sends under way on m_hMidiOut
  std::uint32_t m_nResets = 0;     // resets of the handle; a send that spans one did not go out
};
