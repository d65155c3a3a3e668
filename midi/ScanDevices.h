// Device discovery outside the window: whether the MIDI services list a unit of the device at all
// (its input and output port by the discovery's name fragments, whatever its instance number).
// The Linux program asks this of each MIDI system to choose the one that reaches the device.
#pragma once

#include <string>
#include <vector>

#include "platform/MidiServices.h"

// The names of every input (or output) device as the services present them; "" for a device
// whose capabilities can't be read.
std::vector<std::string> DevicePortNames(MidiServices& services, bool bInput);

bool ListsDevicePorts(MidiServices& services);
