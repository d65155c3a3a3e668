// The simulated device behind a USB MIDI gadget: it speaks through the gadget's raw MIDI device
// (the kernel's f_midi function, card "f_midi"), so that the host side of the cable meets it
// through the kernel's USB audio driver as it would meet the real interface. The gadget's one raw
// MIDI device has a subdevice per port; every open takes the next free one, so the first open
// is port 1 (held open and silent, as the real interface's first pair is) and the second is
// port 2, the device's link.
//
// When the gadget is unbound (the cable is pulled) its card goes: reads and writes fail. The
// ports then close both subdevices, say so on standard output ("device-sim: raw MIDI device ...
// gone"), and, unless told not to, open them again as soon as the gadget is bound again
// ("device-sim: raw MIDI device ... back"). The device and its flash live on meanwhile, so a
// re-plug finds the same flash. Its reader thread joins the host's SysEx across the raw byte
// stream and hands whole messages to the device.
#pragma once

#include <memory>
#include <string>

#include "sim/SimulatedDevice.h"
#include "sim/device-sim/DevicePorts.h"

class CRawMidiDevicePorts final : public DevicePorts {
 public:
  // Opens both subdevices of options.rawMidi and attaches itself as the device's link. nullptr
  // with a reason when that fails.
  static std::unique_ptr<CRawMidiDevicePorts> Open(CSimulatedDevice& device, const DevicePortsOptions& options,
                                                   std::string* pWhy);
  ~CRawMidiDevicePorts() override;

  std::string CapturePortName() const override;   // "<raw MIDI device> subdevice 1"
  std::string PlaybackPortName() const override;  // the same duplex subdevice
  // False once the device has gone and reopening is off.
  bool Running() const override;
  bool Present() const override;  // open: the gadget is bound

  bool SendToHost(std::span<const std::uint8_t> bytes) override;
  bool SendShortToHost(std::uint32_t nMessage) override;
  bool SendIncompleteToHost(std::span<const std::uint8_t> bytes) override;
  // Silent and StallOutput: silence. RemovePorts and RefuseOutput: the subdevices close and stay
  // closed (the device has left; only the gadget's cable can be pulled from here).
  void Disconnect(DisconnectKind kind) override;

  struct Impl;

 private:
  explicit CRawMidiDevicePorts(std::unique_ptr<Impl> pImpl);
  std::unique_ptr<Impl> m_pImpl;
};
