// How the MIDI ports a browser lists (Web MIDI's MIDIInput / MIDIOutput) are presented to the
// window's device discovery, which looks for the Windows names "VEXO KTD-4 MIDIIN2" and
// "VEXO KTD-4 MIDIOUT2", " (n)" after the device and the port from the n-th identical unit on
// ("VEXO KTD-4 (2) MIDIIN2 (2)"; core/midi/ScanDevices.h). A browser passes on the names of the
// system's MIDI layer unchanged, so the page sees one of these shapes:
//
//   Windows, the maker's driver     "VEXO KTD-4 MIDIIN2", "VEXO KTD-4 (2) MIDIIN2 (2)"
//                                   Already what discovery looks for: kept as they are.
//   Windows, Windows' own USB MIDI  "VEXO KTD-4" (the first port), "MIDIIN2 (VEXO KTD-4)",
//   class driver (WinMM names, and  "MIDIOUT2 (VEXO KTD-4)"; the second and later identical units
//   Windows MIDI Services' "legacy  carry "<n>- " before the device name inside the brackets:
//   WinMM compatible" names)        "MIDIIN2 (2- VEXO KTD-4)". The same documents show it once as
//                                   "2 - UM-ONE", so a space before the hyphen is accepted too.
//                                   Presented as "VEXO KTD-4 MIDIIN2" / "VEXO KTD-4 (2) MIDIIN2 (2)".
//                                   The first port's bare device name is kept as it is.
//                                   Source: Windows MIDI Services knowledge base, "Map MIDI 1 port
//                                   names to new endpoints" (kb/midi1-name-mapping) and "How Windows
//                                   MIDI Services generates MIDI 1.0 port names" (kb/how-midi1-port-
//                                   names-are-generated, "Legacy WinMM compatible names", "More than
//                                   one of the same device"), microsoft.github.io/MIDI.
//                                   Windows MIDI Services' "new style" names ("<device> <jack name>",
//                                   "<device> (2) group 1") carry no port number that is known to
//                                   be the device's second port: kept as they are.
//   Linux (ALSA sequencer)          "VEXO KTD-4 MIDI 2": the kernel's USB MIDI driver names port n of
//                                   a device without jack names "<device> MIDI <n>" (see
//                                   platform/midi-common/PortNames.h); Chromium shows the sequencer
//                                   port's name and, as `manufacturer`, the USB vendor string from
//                                   udev. An input (the device sends on it) becomes "MIDIIN<n>", an
//                                   output "MIDIOUT<n>". Where the name lacks the maker
//                                   ("KTD-4 MIDI 2") and the port's manufacturer is given, the maker
//                                   is put in front. Identical units carry the same names and the
//                                   browser's ids are opaque hashes, so units are numbered in list
//                                   order: the k-th input named "VEXO KTD-4 MIDI 2" is unit k's
//                                   (Chromium lists the sequencer's clients in their order, the
//                                   same for inputs and outputs). Newer kernels name ports by the
//                                   device's jack strings; such names are kept as they are.
//   macOS (CoreMIDI)                kMIDIPropertyDisplayName: "the user-visible name for an endpoint
//                                   that combines the device and endpoint names" (Apple's CoreMIDI
//                                   reference; Technical Q&A QA1374). The endpoint names of a
//                                   two-port class-compliant interface come from the device's jack
//                                   strings or the driver, and no public source gives them: the
//                                   names are kept as they are, and the page lets the user pick
//                                   the port pair when discovery finds nothing.
//
// Any other name is kept as it is. Every presented name fits MAXPNAMELEN - 1 bytes, cut as
// WindowsMidiPortName does (the port part stays whole).
#pragma once

#include <string>
#include <vector>

struct BrowserMidiPort {
  std::string id, name, manufacturer;
  bool bInput = false;  // a MIDIInput: the device sends on it
};

// Names in the order given, in the shapes discovery looks for where the name allows it.
std::vector<std::string> PresentBrowserPortNames(const std::vector<BrowserMidiPort>& ports);
