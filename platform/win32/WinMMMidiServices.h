// MidiServices on the Windows multimedia MIDI services (WinMM). Output maps each call onto its
// midiOut* namesake. The portable MIDIHDR is not the system's: every header the caller prepares
// gets a real header of its own, which points at the caller's bytes, is kept alive until it is
// unprepared (the system may hold it while it is queued), and whose completion is reported into
// the caller's header (MHDR_DONE).
//
// Input keeps buffers of its own queued with the system (which drops what arrives while none is)
// and hands what arrives to the caller's buffers through the input queue the Linux backends use,
// from a thread of its own: messages that come while the caller still copies the one before are
// kept, not lost. InReset stops the caller's input, as the services promise (Wine's midiInReset
// alone would leave it running).
#pragma once

#include "platform/MidiServices.h"

class CWinMMMidiServices final : public MidiServices {
 public:
  std::uint32_t OutGetNumDevs() override;
  std::uint32_t InGetNumDevs() override;
  MMRESULT OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) override;
  MMRESULT InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) override;

  MMRESULT OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId, MidiOutProc pCallback = nullptr,
                   std::uintptr_t dwInstance = 0) override;
  MMRESULT OutClose(HMIDIOUT hMidiOut) override;
  MMRESULT OutPrepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT OutUnprepareHeader(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT OutLongMsg(HMIDIOUT hMidiOut, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT OutReset(HMIDIOUT hMidiOut) override;

  MMRESULT InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback, std::uintptr_t dwInstance) override;
  MMRESULT InClose(HMIDIIN hMidiIn) override;
  MMRESULT InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InStart(HMIDIIN hMidiIn) override;
  MMRESULT InStop(HMIDIIN hMidiIn) override;
  MMRESULT InReset(HMIDIIN hMidiIn) override;
  std::string SystemName() override;
};
