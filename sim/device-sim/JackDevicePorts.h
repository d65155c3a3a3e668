// The simulated device on real JACK MIDI ports, named as PipeWire's bridge names a USB interface
// with two port pairs: "<device> <card>:(capture_0) <device> MIDI 1" ... "(playback_1) <device>
// MIDI 2". A second simulated device needs another card number.
//
// The process callback only copies: the host's events on playback_1 into a ring for the reader
// thread (which reassembles SysEx and hands whole messages to the device), and the device's queued
// messages, each whole as one event, into capture_1.
#pragma once

#include <memory>
#include <string>

#include "sim/SimulatedDevice.h"
#include "sim/device-sim/DevicePorts.h"

class CJackDevicePorts final : public DevicePorts {
 public:
  // Connects to the running JACK server (never starts one), registers the ports and attaches
  // itself as the device's link. nullptr with a reason when that fails.
  static std::unique_ptr<CJackDevicePorts> Open(CSimulatedDevice& device, const DevicePortsOptions& options,
                                                std::string* pWhy);
  ~CJackDevicePorts() override;

  std::string CapturePortName() const override;
  std::string PlaybackPortName() const override;
  bool Running() const override;  // the JACK server still runs

  bool SendToHost(std::span<const std::uint8_t> bytes) override;
  bool SendShortToHost(std::uint32_t nMessage) override;
  bool SendIncompleteToHost(std::span<const std::uint8_t> bytes) override;
  void Disconnect(DisconnectKind kind) override;

  struct Impl;

 private:
  explicit CJackDevicePorts(std::unique_ptr<Impl> pImpl);
  std::unique_ptr<Impl> m_pImpl;
};
