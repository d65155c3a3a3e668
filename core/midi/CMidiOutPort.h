// The program's MIDI output port. Every byte that goes to the device passes through SendLong,
// which returns when the platform has sent the whole message (or the send has failed).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/MidiServices.h"
#include "platform/Sync.h"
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
  // completed within the timing table's send limit). The platform is given a copy of the message
  // with a header of the port's own, so a platform that never gives a message back can't hold the
  // caller's bytes or hang the caller; pHeader's dwFlags end as the copy's did.
  int SendLong(MIDIHDR* pHeader);

  // The device's port went away: a send under way stops waiting and fails. Takes no lock, so the
  // backend's input thread may call it; the port stays open until Close.
  void AbandonSends() { ++m_nResets; }

  std::uint32_t GetDeviceCount() const;
  void GetDeviceName(std::uint32_t nDevice, char* szName) const;  // DEVICE_NAME_SIZE bytes

  bool IsOpen() const;
  // True once a send has failed because the platform did not complete it in time, until a send
  // completes again (read by tests).
  bool IsStalled() const;
  // Messages the platform never gave back, kept until the port is destroyed (read by tests).
  std::size_t SetAsideCount() const;

  std::int32_t m_nDeviceId = 0;

 private:
  // One message handed to the platform: the port's own header and copy of the bytes. Records
  // the platform has handed back are kept for the next sends, so a send allocates nothing once
  // the port has sent a message of that length.
  struct SendRecord {
    MIDIHDR header;
    std::vector<char> data;
  };
  std::unique_ptr<SendRecord> TakeRecord(std::uint32_t nLength);  // caller holds m_mutex
  void KeepRecord(std::unique_ptr<SendRecord> record);
  int Finish(std::uint32_t nResets, int nResult, bool bCompleted);
  // Waits until the platform has handed pOwn back, the deadline has passed or (bEndOnReset) the
  // handle was reset since nResets; true when it was handed back.
  bool WaitDone(const MIDIHDR* pOwn, std::chrono::steady_clock::time_point deadline, bool bEndOnReset,
                std::uint32_t nResets);
  // Wakes every waiting sender (a completion, a reset).
  void WakeSenders();
  // The platform's completion notification (MOM_DONE), on its thread: wakes the senders.
  static void OutputDoneProc(HMIDIOUT hMidiOut, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                             std::uintptr_t dwParam2);

  MidiServices& m_services;
  const TimingTable& m_timing;
  mutable std::mutex m_mutex;      // guards everything below
  std::condition_variable m_idle;  // signalled when a send ends
  HMIDIOUT m_hMidiOut = nullptr;
  std::int32_t m_nInFlight = 0;  // sends under way on m_hMidiOut
  // Resets of the handle; a send that spans one did not go out. Written under m_mutex (or, by
  // AbandonSends, without it), read by waiting senders without it.
  std::atomic<std::uint32_t> m_nResets{0};
  bool m_bStalled = false;
  // Senders wait here for their message's completion. The platform's notification takes no
  // lock (it may come on a real-time thread, or while a platform call made under m_mutex runs).
  CWakeSignal m_done;
  // Records handed back, for the next sends (under m_mutex).
  std::vector<std::unique_ptr<SendRecord>> m_spare;
  // Records the platform still holds after a reset: never freed while it might write to them.
  std::vector<std::unique_ptr<SendRecord>> m_setAside;
};
