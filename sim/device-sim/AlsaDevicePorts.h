// The simulated device as a client of the kernel's ALSA sequencer, named as the kernel names a
// USB interface with two port pairs: client "<device>", duplex ports "<device> MIDI 1" and
// "<device> MIDI 2". A second unit is a second client of the same name (as two identical
// interfaces are). Like the kernel's own clients it sends SysEx in events of at most 256 bytes;
// its input pool is the largest the kernel allows, so that a block never overflows it.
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
