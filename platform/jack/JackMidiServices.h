// MIDI through a JACK server (jackd, or PipeWire's JACK). The program's client registers one JACK
// port per open device and connects it to the device's port.
//
// Output: OutLongMsg puts the header on the device's lock-free queue; the process callback writes
// each queued message whole, as one event, into the port buffer of the current cycle and only then
// sets MHDR_DONE and tells the output's completion function (MOM_DONE), on its own thread. A message larger than an empty port buffer can hold is refused at once
// (MMSYSERR_INVALPARAM); with the server gone or the device's port gone or disconnected, sends are
// refused (MIDIERR_NOTREADY) and messages already queued stay queued until OutReset gives them back.
//
// Input: the process callback only copies SysEx events of started inputs into a lock-free ring
// (CJackInputRing) and wakes the backend's input thread, which reassembles them and fills the
// host's buffers (pieces of the buffer's size for longer messages) and notifies (CMidiInputQueue).
// Events lost to a full ring break the message under way at that point: it is dropped, never
// joined to the pieces after the gap.
//
// Devices are the MIDI ports of the other clients: their outputs are our inputs and their inputs
// our outputs, listed with the presented names of PresentMidiPortNames. The list is read afresh by
// OutGetNumDevs/InGetNumDevs; device numbers refer to the last list read.
#pragma once

#include <memory>
#include <string>

#include "platform/MidiServices.h"

class CJackMidiServices final : public MidiServices {
 public:
  // Connects to the running server (JACK_DEFAULT_SERVER or the default one) without ever starting
  // one; nullptr when no server answers.
  static std::unique_ptr<CJackMidiServices> Connect(const std::string& clientName = "Updater");
  ~CJackMidiServices() override;

  // The client's own name as the server knows it ("Updater", "Updater-01", ...).
  std::string ClientName() const;
  // False once the server has shut down or dropped the client.
  bool IsServerRunning() const;
  // The largest message that fits into one port buffer (0 before the first process cycle).
  std::uint32_t MaxMessageSize() const;
  // The full JACK name of our port for an open handle (tests connect to it); empty if unknown.
  std::string PortName(HMIDIOUT hMidiOut) const;
  std::string PortName(HMIDIIN hMidiIn) const;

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
  explicit CJackMidiServices(std::unique_ptr<Impl> pImpl);
  std::unique_ptr<Impl> m_pImpl;
};
