/*
 * Gives Windows its WinMM MIDI services and resource-based images; each call makes a new object,
 * never nullptr, owned by the caller.
 */
#include "apps/updater-cli/CliPlatform.h"
#include "platform/win32/ResourceImageStore.h"
#include "platform/win32/WinMMMidiServices.h"

std::unique_ptr<MidiServices> OpenPlatformMidi() { return std::make_unique<CWinMMMidiServices>(); }

std::unique_ptr<ImageStore> OpenPlatformImages() { return std::make_unique<CResourceImageStore>(); }
