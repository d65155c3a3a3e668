// An in-process MIDI bus: named input and output devices, enumerated by number, to which a peer
// (the simulated device, or a test) plugs in. It behaves like the platform's MIDI services:
// completion of a long message is set from the bus's own output thread once every byte is "out";
// device-to-host messages are delivered from the bus's own input thread into the host's one
// buffer, in buffer-sized pieces; a reset returns the pending buffer with 0 bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/MidiServices.h"

class CVirtualMidiBus final : public MidiServices {
 public:
  // Called on the bus's output thread for every complete message the host sends to an output
  // device, after the message has "gone out" and before MHDR_DONE is set. It must not block for
  // long: a peer with work to do queues it for its own thread.
  using HostMessageFn = std::function<void(std::span<const std::uint8_t>)>;

  // Optional model of the link: bytes per second (0: instant) and a fixed latency per message.
  struct LinkModel {
    std::uint32_t nBytesPerSecond = 0;
    std::chrono::microseconds latency{0};
  };

  // What an output device does with the host's messages.
  enum class OutputMode {
    Normal,  // delivered to the peer, completed
    Refuse,  // OutLongMsg fails (device gone)
    Stall,   // accepted but never completed until the port is reset or closed
    Keep,    // accepted and never given back, not even by a reset or close: a driver that
             // keeps the buffer. The bus forgets it once the handle is reset or closed.
  };

  CVirtualMidiBus();
  ~CVirtualMidiBus() override;

  // Adds devices; the result is the host-side device number (0, 1, ... in order of adding).
  std::uint32_t AddInputDevice(const std::string& name);
  std::uint32_t AddOutputDevice(const std::string& name, HostMessageFn onMessage);
  // Removes a device from the listing (numbers of later devices shift down, as on a real system
  // when a device is unplugged). An open input on it gets MIM_CLOSE, from the bus's input thread,
  // and nothing after it; an open output refuses further sends, and what was queued to it is
  // given back unsent (MHDR_DONE, as a reset does). The handles stay valid until closed.
  void RemoveInputDevice(std::uint32_t nDevice);
  void RemoveOutputDevice(std::uint32_t nDevice);
  // Unplugs an interface: removes these devices (numbers as they are now) at once, under one
  // lock, so nothing of the interface is seen half gone. Plugging it back in is adding its
  // devices again, under the same names.
  void Unplug(std::span<const std::uint32_t> inputs, std::span<const std::uint32_t> outputs);
  void SetOutputMode(std::uint32_t nDevice, OutputMode mode);
  // A backend that does not report a removal (bSilent): an open input on a removed device hears
  // no MIM_CLOSE, nothing at all; the device is only missing from the listing.
  void SetSilentRemoval(bool bSilent);
  void SetLinkModel(LinkModel link);

  // Device to host: queues bytes for input device nDevice. They are delivered in order into the
  // host's buffer once the host has an open, started port with a buffer; a message longer than
  // the buffer arrives in buffer-sized pieces. False when no host port is open on that device.
  bool SendToHost(std::uint32_t nDevice, std::span<const std::uint8_t> bytes);
  // A short message (MIM_DATA) and an invalid/incomplete SysEx returned with MIM_LONGERROR.
  bool SendShortToHost(std::uint32_t nDevice, std::uint32_t nMessage);
  bool SendErrorToHost(std::uint32_t nDevice, std::span<const std::uint8_t> bytes);
  // Waits until everything queued for the host on nDevice has been delivered (tests).
  void Flush(std::uint32_t nDevice);

  // MidiServices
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
  bool OutTellsEveryDone() const override { return true; }
  MMRESULT InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback, std::uintptr_t dwInstance) override;
  MMRESULT InClose(HMIDIIN hMidiIn) override;
  MMRESULT InPrepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InUnprepareHeader(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InAddBuffer(HMIDIIN hMidiIn, MIDIHDR* pHdr, std::uint32_t cbHdr) override;
  MMRESULT InStart(HMIDIIN hMidiIn) override;
  MMRESULT InStop(HMIDIIN hMidiIn) override;
  MMRESULT InReset(HMIDIIN hMidiIn) override;
  std::string SystemName() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};
