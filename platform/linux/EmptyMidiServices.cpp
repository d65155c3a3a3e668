#include "platform/linux/EmptyMidiServices.h"

namespace {

class CEmptyMidiServices final : public MidiServices {
 public:
  std::uint32_t OutGetNumDevs() override { return 0; }
  std::uint32_t InGetNumDevs() override { return 0; }
  std::string SystemName() override { return "none (neither the ALSA sequencer nor a JACK server)"; }
  MMRESULT OutGetDevCaps(std::uint32_t, MIDIOUTCAPS*, std::uint32_t) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT InGetDevCaps(std::uint32_t, MIDIINCAPS*, std::uint32_t) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT OutOpen(HMIDIOUT*, std::uint32_t, MidiOutProc = nullptr, std::uintptr_t = 0) override {
    return MMSYSERR_BADDEVICEID;
  }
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
