// The simulated device's MIDI ports on a real MIDI system: one implementation per system (JACK,
// the ALSA sequencer, a USB MIDI gadget's raw MIDI device). Each names its ports as that system names a USB interface with two port
// pairs, so that the updater's port-name mapping presents the second pair as "<device> MIDIIN2"
// and "<device> MIDIOUT2", and a second unit as "<device> (2) MIDIIN2 (2)".
#pragma once

#include <string>

#include "sim/HostTransport.h"
#include "sim/VirtualDevicePorts.h"

struct DevicePortsOptions {
  std::string device = SIM_DEVICE_NAME;
  int nCard = 1;       // JACK: the card number in the port names (units must differ)
  bool bEcho = false;  // send every SysEx from the host straight back, in place of the device
  // ALSA: name the ports as Windows does (see CAlsaDevicePorts), as unit nUnit of identical devices.
  bool bWindowsNames = false;
  int nUnit = 1;
  // Raw MIDI: the gadget's device ("hw:CARD=f_midi"), and whether to open it again after it went.
  std::string rawMidi;
  bool bReopen = true;
};

class DevicePorts : public HostTransport {
 public:
  virtual std::string CapturePortName() const = 0;   // device to host, second pair
  virtual std::string PlaybackPortName() const = 0;  // host to device, second pair
  virtual bool Running() const = 0;                  // false once the MIDI system has gone
  // False while the device is unplugged (the ports that can be unplugged say so).
  virtual bool Present() const { return true; }
};
