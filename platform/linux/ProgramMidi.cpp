#include "platform/linux/ProgramMidi.h"

#include "midi/ScanDevices.h"
#include "platform/linux/EmptyMidiServices.h"
#include "platform/linux/LinuxMidi.h"

std::unique_ptr<MidiServices> OpenProgramMidi() {
  auto pMidi = CreateLinuxMidiServices(&ListsDevicePorts);
  return pMidi ? std::move(pMidi) : CreateEmptyMidiServices();
}
