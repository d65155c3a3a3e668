// Device discovery's port matching, without a window: which of the MIDI ports are the device's
// second input and output port, by name fragments and the instance number. The session's
// DiscoverDevice (update/UpdateSession.cpp) lists the ports and gives the verdict that the window
// and updater-cli act on; the CLI's `list` and the Linux program's choice of MIDI system ask the
// same functions directly.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/MidiServices.h"

// The four fragments a port name is matched against for an instance: port fragments first
// ("MIDIIN2", "MIDIOUT2"), then the device fragments; instance n > 1 appends " (n)" to each.
std::array<std::string, 4> DevicePortFragments(int nInstance);

struct PortMatch {
  int nCount = 0;      // matches; an entry that satisfies both pairs counts twice
  int nPosition = -1;  // the last matching entry
};

// The discovery rule: the device's pair when exactly one output and one input match the instance's
// fragments; several devices when at least two of each do; else none (positions -1).
enum class DiscoveryVerdict { Found, Several, None };
struct DevicePair {
  DiscoveryVerdict verdict = DiscoveryVerdict::None;
  int nOut = -1;
  int nIn = -1;
};
DevicePair FindDevicePair(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                          int nInstance);

// Tries pair 0 (fragments 0 and 2) and pair 1 (fragments 1 and 3) on every name. Names are text
// in the system code page.
PortMatch MatchDevicePorts(const std::vector<std::string>& names, const std::array<std::string, 4>& fragments);

// The name of input (or output) device nDevice as the services present it, read with that
// direction's own capability record; "" when its capabilities can't be read. The ports and every
// listing read names through it.
std::string DevicePortName(MidiServices& services, bool bInput, std::uint32_t nDevice);
// The names of every input (or output) device, as DevicePortName reads them: the one listing of
// the ports, for discovery, the CLI's `list` and the choice of MIDI system.
std::vector<std::string> ListPortNames(MidiServices& services, bool bInput);

// Whether the services list a unit of the device at all (its input and output port by the
// fragments, whatever its instance number).
bool ListsDevicePorts(MidiServices& services);
