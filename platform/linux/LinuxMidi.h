// The MIDI services of the Linux program, chosen by where the device is and by how reliably each
// path carries it. Measured (loss of 2,359-byte messages and time of a whole update, see
// CONTRIBUTING.md): the kernel's sequencer and jackd lose nothing; PipeWire's JACK drops a whole
// cycle's MIDI whenever a client misses its wakeup, so an answer can go missing. The order:
//
//   1. the ALSA sequencer, when it lists the device;
//   2. JACK (jackd, or PipeWire's JACK), when it lists the device;
//   3. the ALSA sequencer, when there is one (a device plugged in later appears there);
//   4. JACK, when a server answers;
//   5. no devices (not an error: discovery reports that no device was found).
//
// A JACK server is never started. "Lists the device" is the caller's test (for the program:
// discovery finds a unit of the device, whatever its instance number).
#pragma once

#include <functional>
#include <memory>

#include "platform/MidiServices.h"

enum class LinuxMidiKind { Jack, AlsaSequencer, None };

struct LinuxMidi {
  std::unique_ptr<MidiServices> pServices;
  LinuxMidiKind kind = LinuxMidiKind::None;
};

// What was found on each path.
struct LinuxMidiPaths {
  bool bSequencer = false;  // the kernel's sequencer opened
  bool bSequencerListsDevice = false;
  bool bJack = false;  // a JACK server answered
  bool bJackListsDevice = false;
};

using ListsDeviceFn = std::function<bool(MidiServices& services)>;

// The order above, as a pure function.
LinuxMidiKind ChooseLinuxMidi(const LinuxMidiPaths& paths);

// Opens what is there and keeps the chosen path. Without a test of its own, a path "lists the
// device" when it lists any port with a USB MIDI interface's shape.
LinuxMidi OpenLinuxMidi(const ListsDeviceFn& listsDevice = {});
std::unique_ptr<MidiServices> CreateLinuxMidiServices(const ListsDeviceFn& listsDevice = {});
