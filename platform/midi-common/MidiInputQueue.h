// The host side of one open MIDI input, shared by the JACK, ALSA sequencer and WinMM backends: the
// buffers the host handed over, start/stop, the reassembly of SysEx pieces, the messages waiting
// for a buffer, and the notifications.
//
// Threads: the backend's own input thread calls Feed, Interrupt and Pump; the program calls the
// rest. Pump calls the notification function with no lock held, so the notification may call
// PrepareHeader/AddBuffer (they take the short lock). Only one thread pumps a queue, so
// notifications of one device never overlap. Reset hands the reset request to the input thread and
// waits until that thread has returned every buffer: the notification runs on the backend's
// thread, as the threading contract of MidiServices promises, and when Reset returns no further
// notification for those buffers will come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/MidiServices.h"
#include "platform/midi-common/SysexAssembler.h"

class CMidiInputQueue {
 public:
  // Bound of one reassembled message and of all messages waiting for a buffer.
  static constexpr std::size_t MESSAGE_LIMIT = 256 * 1024;
  static constexpr std::size_t PENDING_LIMIT = 1024 * 1024;

  // wake: makes the input thread call Pump soon (called with no lock held).
  CMidiInputQueue(HMIDIIN hMidiIn, MidiInProc pCallback, std::uintptr_t dwInstance, std::function<void()> wake);

  MMRESULT PrepareHeader(MIDIHDR* pHdr);
  MMRESULT UnprepareHeader(MIDIHDR* pHdr);
  MMRESULT AddBuffer(MIDIHDR* pHdr);
  MMRESULT Start();
  MMRESULT Stop();
  // nWait bounds the wait for the input thread; should it not answer in time (it always does
  // unless the process is wedged), the buffers are returned from the calling thread.
  MMRESULT Reset(std::chrono::milliseconds nWait = std::chrono::seconds(5));
  bool HasBuffers();
  bool IsStarted();

  // Input thread.
  void Feed(std::span<const std::uint8_t> bytes);
  void Interrupt();
  // The port this input listens to went away: once the messages before it are delivered, Pump
  // notifies MIM_CLOSE (once; not while stopped), and nothing that is fed afterwards is queued.
  void PortGone();
  void Pump();

  std::uint64_t DroppedCount();  // messages lost to the pending bound

 private:
  void ReturnAllLocked(std::vector<MIDIHDR*>& out);
  void Notify(MIDIHDR* pHdr);

  const HMIDIIN m_hMidiIn;
  const MidiInProc m_pCallback;
  const std::uintptr_t m_dwInstance;
  const std::function<void()> m_wake;

  std::mutex m_mutex;
  std::condition_variable m_resetDone;
  std::deque<MIDIHDR*> m_buffers;
  std::deque<std::vector<std::uint8_t>> m_pending;
  std::size_t m_nPendingBytes = 0;
  std::size_t m_nPendingOffset = 0;  // bytes of m_pending.front() already delivered
  bool m_bStarted = false;
  bool m_bGone = false;      // the port went away
  bool m_bGoneSent = false;  // ... and MIM_CLOSE was notified
  std::uint64_t m_nResetRequests = 0;
  std::uint64_t m_nResetsDone = 0;
  std::uint64_t m_nDropped = 0;

  // Input thread only.
  CSysexAssembler m_assembler{MESSAGE_LIMIT};
};
