// MIDI through the ALSA sequencer, for machines without a JACK server. The program's sequencer
// client creates one port per open device and subscribes it to (or from) the device's port.
//
// Output: a message goes straight into the device's queue, in SysEx events of at most 256 bytes
// (SendSeqSysex: the size the kernel's own clients use; a receiver that had no room gets the
// message again), and only then is MHDR_DONE set and MOM_DONE told. With nothing ahead of it on
// its port, OutLongMsg sends it on the caller's thread (one send at a time per port) and returns
// with it done; what finds no room, and what queues behind another message, the backend's output
// thread sends, waiting for room as long as it takes. A device that has gone, or whose port the
// sequencer refuses, refuses sends (MIDIERR_NOTREADY); a message under way when it goes stays
// incomplete until OutReset gives it back.
//
// Input: the backend's input thread reads the sequencer's events: SysEx pieces are reassembled
// (bounded) and handed to the host's buffers by CMidiInputQueue; real-time events are skipped;
// any other event breaks an unfinished SysEx, and so does an overflow of our queue (the kernel
// then empties it). The client's input pool is the largest the kernel allows.
//
// Devices are the readable (our inputs) and writable (our outputs) ports of the other clients,
// with the presented names of PresentMidiPortNames.
#pragma once

#include <memory>

#include "platform/MidiServices.h"

class CAlsaMidiServices final : public MidiServices {
 public:
  // Opens the sequencer; nullptr when there is none (no /dev/snd/seq, no permission).
  static std::unique_ptr<CAlsaMidiServices> Open();
  ~CAlsaMidiServices() override;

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
  bool OutTellsEveryDone() const override;
  MMRESULT InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback, std::uintptr_t dwInstance) override;
  MMRESULT InClose(HMIDIIN hMidiIn) override;
  MMRESULT InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InStart(HMIDIIN hMidiIn) override;
  MMRESULT InStop(HMIDIIN hMidiIn) override;
  MMRESULT InReset(HMIDIIN hMidiIn) override;
  std::string SystemName() override;
  std::string OutSystemPortName(std::uint32_t uDeviceId) override;
  std::string InSystemPortName(std::uint32_t uDeviceId) override;

  struct Impl;

 private:
  explicit CAlsaMidiServices(std::unique_ptr<Impl> pImpl);
  std::unique_ptr<Impl> m_pImpl;
};
