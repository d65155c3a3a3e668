// The simulated device as a client of the kernel's ALSA sequencer, named as the kernel names a
// USB interface with two port pairs: client "<device>", duplex ports "<device> MIDI 1" and
// "<device> MIDI 2". A second unit is a second client of the same name (as two identical
// interfaces are). Like the kernel's own clients it sends SysEx in events of at most 256 bytes;
// its input pool is the largest the kernel allows, so that a block never overflows it.
//
// With Windows names (DevicePortsOptions::bWindowsNames) each pair is two one-way ports named as
// Windows names a multi-port USB interface: "VEXO KTD-4 MIDIIN2" (the device sends), "VEXO KTD-4
// MIDIOUT2" (the device receives), and for unit 2 "VEXO KTD-4 (2) MIDIIN2 (2)". Wine's WinMM shows
// a sequencer port as "<client> - <port>" only when that fits in 31 characters, else the port name
// alone: the client's name ("VEXO KTD-4 #2 (Windows port names)") is long enough that Windows
// programs under Wine see exactly the port names.
//
// Its reader thread reassembles the host's SysEx on the second pair and hands whole messages to
// the device; the device's sends go out from its own thread (SendSeqSysex, bounded by a second).
#pragma once

#include <memory>
#include <string>

#include "sim/SimulatedDevice.h"
#include "sim/device-sim/DevicePorts.h"

class CAlsaDevicePorts final : public DevicePorts {
 public:
  // Opens the sequencer, creates the client and its ports and attaches itself as the device's
  // link. nullptr with a reason when that fails.
  static std::unique_ptr<CAlsaDevicePorts> Open(CSimulatedDevice& device, const DevicePortsOptions& options,
                                                std::string* pWhy);
  ~CAlsaDevicePorts() override;

  std::string CapturePortName() const override;   // "client:port <name>"
  std::string PlaybackPortName() const override;  // the same duplex port
  bool Running() const override { return true; }

  bool SendToHost(std::span<const std::uint8_t> bytes) override;
  bool SendShortToHost(std::uint32_t nMessage) override;
  bool SendIncompleteToHost(std::span<const std::uint8_t> bytes) override;
  void Disconnect(DisconnectKind kind) override;

  struct Impl;

 private:
  explicit CAlsaDevicePorts(std::unique_ptr<Impl> pImpl);
  std::unique_ptr<Impl> m_pImpl;
};
