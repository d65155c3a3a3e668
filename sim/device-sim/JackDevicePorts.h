// The simulated device on real JACK MIDI ports, named as PipeWire's bridge names a USB interface
// with two port pairs: "<device> <card>:(capture_0) <device> MIDI 1" ... "(playback_1) <device>
// MIDI 2". The updater's port-name mapping presents the second pair as "<device> MIDIIN2" and
// "<device> MIDIOUT2"; a second simulated device with another card number becomes
// "<device> (2) MIDIIN2 (2)", just as two real interfaces do.
//
// The process callback only copies: the host's events on playback_1 into a ring for the reader
// thread (which reassembles SysEx and hands whole messages to the device), and the device's queued
// messages, each whole as one event, into capture_1.
#pragma once

#include <memory>
#include <string>

#include "sim/DeviceLink.h"
#include "sim/SimulatedDevice.h"

struct JackDeviceNaming {
  std::string device = "VEXO KTD-4";
  int nCard = 1;
};

class CJackDevicePorts final : public DeviceLink {
 public:
  // Connects to the running JACK server (never starts one), registers the ports and attaches
  // itself as the device's link. nullptr with a reason when that fails.
  static std::unique_ptr<CJackDevicePorts> Open(CSimulatedDevice& device, const JackDeviceNaming& naming,
                                                std::string* pWhy);
  ~CJackDevicePorts() override;

  std::string CapturePortName() const;   // device to host, second pair
  std::string PlaybackPortName() const;  // host to device, second pair
  bool ServerRunning() const;

  bool SendToHost(std::span<const std::uint8_t> bytes) override;
  bool SendShortToHost(std::uint32_t nMessage) override;
  bool SendIncompleteToHost(std::span<const std::uint8_t> bytes) override;
  void Disconnect(DisconnectKind kind) override;

  struct Impl;

 private:
  explicit CJackDevicePorts(std::unique_ptr<Impl> pImpl);
  std::unique_ptr<Impl> m_pImpl;
};
