// MIDI services that pass every call on to other services and report every System Exclusive
// message to and from the device to a sink: updater-cli's -v and --trace, and the trace of the
// report to support (TraceLog.h). The core's sessions run on them unchanged.
//
// The sink is called on the thread that sends (a worker, the receive thread) and on the input
// notification's thread, so it must only copy and queue (see MidiInProc's contract).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <span>

#include "report/ForwardingMidiServices.h"

enum class TraceWay { ToDevice, FromDevice, NotSent };

class CTracingMidiServices final : public CForwardingMidiServices {
 public:
  using Sink = std::function<void(TraceWay, std::span<const std::uint8_t>)>;
  CTracingMidiServices(MidiServices& inner, Sink sink);

  MMRESULT OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback, std::uintptr_t dwInstance) override;
  MMRESULT InClose(HMIDIIN hMidiIn) override;

 private:
  // The caller's notification for one open input, passed to the inner services as instance data.
  struct Input {
    CTracingMidiServices* pOwner;
    MidiInProc pCallback;
    std::uintptr_t dwInstance;
    HMIDIIN hMidiIn = nullptr;
  };
  static void Notify(HMIDIIN hMidiIn, std::uint32_t wMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                     std::uintptr_t dwParam2);

  Sink m_sink;
  std::mutex m_mutex;  // guards m_inputs (not the records, which stay put while open)
  std::list<Input> m_inputs;
};
