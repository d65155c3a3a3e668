// Services with no devices, for a machine without a MIDI system: every count is 0 and every open
// is refused (discovery then reports that no device was found; not an error).
#pragma once

#include <memory>

#include "platform/MidiServices.h"

std::unique_ptr<MidiServices> CreateEmptyMidiServices();
