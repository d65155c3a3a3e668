#include "apps/updater-cli/CliPlatform.h"
#include "platform/linux/ProgramMidi.h"
#include "platform/posix/EmbeddedImageStore.h"

// The window program's own choice of MIDI system, so that both reach a device over the same path.
std::unique_ptr<MidiServices> OpenPlatformMidi() { return OpenProgramMidi(); }

std::unique_ptr<ImageStore> OpenPlatformImages() { return std::make_unique<CEmbeddedImageStore>(); }
