// Device discovery outside the window: whether the MIDI services list a unit of the device at all
// (its input and output port by the discovery's name fragments, whatever its instance number).
// The Linux program asks this of each MIDI system to choose the one that reaches the device.
#pragma once

#include "platform/MidiServices.h"

bool ListsDevicePorts(MidiServices& services);
