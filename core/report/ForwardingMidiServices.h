// MIDI services that pass every call on to other services unchanged: the base of decorators that
// override only the calls they look at or change (the trace of TracingMidiServices.h).
#pragma once

#include "platform/MidiServices.h"

// Hands each call with its arguments to the wrapped services and returns their result as it came,
// so a derived class overrides just the calls it cares about and inherits the rest. The class
// holds no state but the reference to those services. Handles and header pointers pass through
// untouched, so a handle opened here is the inner services' own and works with them directly. The
// inner services are not owned and must outlive this object.
class CForwardingMidiServices : public MidiServices {
 public:
  explicit CForwardingMidiServices(MidiServices& inner) : m_inner(inner) {}

  std::uint32_t OutGetNumDevs() override { return m_inner.OutGetNumDevs(); }
  std::uint32_t InGetNumDevs() override { return m_inner.InGetNumDevs(); }
  MMRESULT OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) override {
    return m_inner.OutGetDevCaps(uDeviceId, pCaps, cbCaps);
  }
  MMRESULT InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) override {
    return m_inner.InGetDevCaps(uDeviceId, pCaps, cbCaps);
  }
  // Default arguments of a virtual method come from the static type of the call: a call through
  // MidiServices takes the defaults declared there, so these should stay equal to them.
  MMRESULT OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId, MidiOutProc pCallback = nullptr,
                   std::uintptr_t dwInstance = 0) override {
    return m_inner.OutOpen(phMidiOut, uDeviceId, pCallback, dwInstance);
  }
  MMRESULT OutClose(HMIDIOUT hMidiOut) override { return m_inner.OutClose(hMidiOut); }
  MMRESULT OutPrepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) override {
    return m_inner.OutPrepareHeader(hMidiOut, pHdr, cbHdr);
  }
  MMRESULT OutUnprepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) override {
    return m_inner.OutUnprepareHeader(hMidiOut, pHdr, cbHdr);
  }
  MMRESULT OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) override {
    return m_inner.OutLongMsg(hMidiOut, pHdr, cbHdr);
  }
  MMRESULT OutReset(HMIDIOUT hMidiOut) override { return m_inner.OutReset(hMidiOut); }
  // The callback goes straight to the inner services, so arriving messages do not pass through
  // this class. A derived class that wants to see input has to override this and put its own
  // callback in between.
  MMRESULT InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback,
                  std::uintptr_t dwInstance) override {
    return m_inner.InOpen(phMidiIn, uDeviceId, pCallback, dwInstance);
  }
  MMRESULT InClose(HMIDIIN hMidiIn) override { return m_inner.InClose(hMidiIn); }
  MMRESULT InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override {
    return m_inner.InPrepareHeader(hMidiIn, pHdr, cbHdr);
  }
  MMRESULT InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override {
    return m_inner.InUnprepareHeader(hMidiIn, pHdr, cbHdr);
  }
  MMRESULT InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override {
    return m_inner.InAddBuffer(hMidiIn, pHdr, cbHdr);
  }
  MMRESULT InStart(HMIDIIN hMidiIn) override { return m_inner.InStart(hMidiIn); }
  MMRESULT InStop(HMIDIIN hMidiIn) override { return m_inner.InStop(hMidiIn); }
  MMRESULT InReset(HMIDIIN hMidiIn) override { return m_inner.InReset(hMidiIn); }
  std::string SystemName() override { return m_inner.SystemName(); }
  std::string OutSystemPortName(std::uint32_t uDeviceId) override { return m_inner.OutSystemPortName(uDeviceId); }
  std::string InSystemPortName(std::uint32_t uDeviceId) override { return m_inner.InSystemPortName(uDeviceId); }

 protected:
  // Protected, so that an override can do its own work and still pass the call on.
  MidiServices& m_inner;
};
