// The platform's MIDI services and carried images for updater-cli (CliPlatformLinux.cpp,
// CliPlatformWin32.cpp): the same pieces the window program uses on that platform.
#pragma once

#include <memory>

#include "platform/ImageStore.h"
#include "platform/MidiServices.h"

// Never nullptr: a machine without a MIDI system gets services with no devices.
std::unique_ptr<MidiServices> OpenPlatformMidi();
std::unique_ptr<ImageStore> OpenPlatformImages();
