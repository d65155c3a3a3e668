// The MIDI services of the Linux program: JACK when a server answers (jackd, or PipeWire's JACK,
// which also bridges the ALSA devices), else the ALSA sequencer. A JACK server is never started.
// A machine with neither gets services with no devices, which is not an error: discovery then
// reports that no device was found.
#pragma once

#include <memory>

#include "platform/MidiServices.h"

enum class LinuxMidiKind { Jack, AlsaSequencer, None };

struct LinuxMidi {
  std::unique_ptr<MidiServices> pServices;
  LinuxMidiKind kind = LinuxMidiKind::None;
};

LinuxMidi OpenLinuxMidi();
std::unique_ptr<MidiServices> CreateLinuxMidiServices();

// Services with no devices: every count is 0 and every open is refused.
std::unique_ptr<MidiServices> CreateEmptyMidiServices();
