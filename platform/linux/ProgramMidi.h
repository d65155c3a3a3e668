// The MIDI services of the Linux programs, the window program and updater-cli alike: the backend
// choice of LinuxMidi.h, where a path "lists the device" when the window's discovery finds a unit
// of it there. One function, so that both programs talk to a device over the same path.
#pragma once

#include <memory>

#include "platform/MidiServices.h"

// Never nullptr: a machine without a MIDI system gets services with no devices (discovery then
// reports that no device was found; not an error).
std::unique_ptr<MidiServices> OpenProgramMidi();
