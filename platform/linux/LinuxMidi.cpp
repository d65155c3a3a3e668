#include "platform/linux/LinuxMidi.h"

#include <cstring>

#include "platform/alsa/AlsaMidiServices.h"
#include "platform/jack/JackMidiServices.h"
#include "platform/linux/EmptyMidiServices.h"

LinuxMidiKind ChooseLinuxMidi(const LinuxMidiPaths& paths) {
  if (paths.bSequencer && paths.bSequencerListsDevice) return LinuxMidiKind::AlsaSequencer;
  if (paths.bJack && paths.bJackListsDevice) return LinuxMidiKind::Jack;
  if (paths.bSequencer) return LinuxMidiKind::AlsaSequencer;
  if (paths.bJack) return LinuxMidiKind::Jack;
  return LinuxMidiKind::None;
}

namespace {

// Any port presented as a USB MIDI interface's ("... MIDIIN<n>" / "... MIDIOUT<n>").
bool ListsUsbMidiPort(MidiServices& services) {
  for (const bool bInput : {true, false}) {
    const std::uint32_t n = bInput ? services.InGetNumDevs() : services.OutGetNumDevs();
    for (std::uint32_t i = 0; i < n; ++i) {
      MIDIINCAPS caps;
      const MMRESULT r = bInput ? services.InGetDevCaps(i, &caps, sizeof caps)
                                : services.OutGetDevCaps(i, reinterpret_cast<MIDIOUTCAPS*>(&caps), sizeof caps);
      if (r == MMSYSERR_NOERROR && std::strstr(caps.szPname, bInput ? " MIDIIN" : " MIDIOUT") != nullptr) return true;
    }
  }
  return false;
}

}  // namespace

LinuxMidi OpenLinuxMidi(const ListsDeviceFn& listsDevice) {
  const ListsDeviceFn& lists = listsDevice ? listsDevice : ListsDeviceFn(ListsUsbMidiPort);
  LinuxMidiPaths paths;
  std::unique_ptr<MidiServices> pAlsa = CAlsaMidiServices::Open();
  paths.bSequencer = pAlsa != nullptr;
  paths.bSequencerListsDevice = pAlsa && lists(*pAlsa);
  std::unique_ptr<MidiServices> pJack;
  // JACK is asked only when the sequencer does not already list the device.
  if (!paths.bSequencerListsDevice) {
    pJack = CJackMidiServices::Connect();
    paths.bJack = pJack != nullptr;
    paths.bJackListsDevice = pJack && lists(*pJack);
  }
  switch (ChooseLinuxMidi(paths)) {
    case LinuxMidiKind::AlsaSequencer:
      return {std::move(pAlsa), LinuxMidiKind::AlsaSequencer};
    case LinuxMidiKind::Jack:
      return {std::move(pJack), LinuxMidiKind::Jack};
    case LinuxMidiKind::None:
      break;
  }
  return {CreateEmptyMidiServices(), LinuxMidiKind::None};
}

std::unique_ptr<MidiServices> CreateLinuxMidiServices(const ListsDeviceFn& listsDevice) {
  return OpenLinuxMidi(listsDevice).pServices;
}
