#include "platform/jack/ProgramMidi.h"

#include "midi/ScanDevices.h"
#include "platform/jack/LinuxMidi.h"

std::unique_ptr<MidiServices> OpenProgramMidi() {
  auto pMidi = CreateLinuxMidiServices(&ListsDevicePorts);
  return pMidi ? std::move(pMidi) : CreateEmptyMidiServices();
}
