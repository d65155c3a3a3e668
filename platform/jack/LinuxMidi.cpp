#include "platform/jack/LinuxMidi.h"

#include <cstring>

#include "platform/alsa/AlsaMidiServices.h"
#include "platform/jack/JackMidiServices.h"

namespace {

class CEmptyMidiServices final : public MidiServices {
 public:
  std::uint32_t OutGetNumDevs() override { return 0; }
  std::uint32_t InGetNumDevs() override { return 0; }
  MMRESULT OutGetDevCaps(std::uint32_t, MIDIOUTCAPS*, std::uint32_t) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT InGetDevCaps(std::uint32_t, MIDIINCAPS*, std::uint32_t) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT OutOpen(HMIDIOUT*, std::uint32_t) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT OutClose(HMIDIOUT) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT OutPrepareHeader(HMIDIOUT, MIDIHDR*, std::uint32_t) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT OutUnprepareHeader(HMIDIOUT, MIDIHDR*, std::uint32_t) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT OutLongMsg(HMIDIOUT, MIDIHDR*, std::uint32_t) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT OutReset(HMIDIOUT) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT InOpen(HMIDIIN*, std::uint32_t, MidiInProc, std::uintptr_t) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT InClose(HMIDIIN) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT InPrepareHeader(HMIDIIN, MIDIHDR*, std::uint32_t) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT InUnprepareHeader(HMIDIIN, MIDIHDR*, std::uint32_t) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT InAddBuffer(HMIDIIN, MIDIHDR*, std::uint32_t) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT InStart(HMIDIIN) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT InStop(HMIDIIN) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT InReset(HMIDIIN) override { return MMSYSERR_INVALHANDLE; }
};

}  // namespace

std::unique_ptr<MidiServices> CreateEmptyMidiServices() { return std::make_unique<CEmptyMidiServices>(); }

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
