#include "platform/console/CliPlatform.h"
#include "platform/jack/LinuxMidi.h"
#include "platform/posix/EmbeddedImageStore.h"

std::unique_ptr<MidiServices> OpenPlatformMidi() {
  auto pMidi = CreateLinuxMidiServices();
  return pMidi ? std::move(pMidi) : CreateEmptyMidiServices();
}

std::unique_ptr<ImageStore> OpenPlatformImages() { return std::make_unique<CEmbeddedImageStore>(); }
