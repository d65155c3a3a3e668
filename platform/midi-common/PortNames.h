// How the MIDI ports of a Linux system are presented to the program.
//
// On Windows a multi-port USB MIDI device shows its ports as "<device> MIDIIN<n>" (device to
// computer) and "<device> MIDIOUT<n>" (computer to device); a second identical device carries
// " (2)" after both the device name and the port name ("<device> (2) MIDIIN<n> (2)"), a third
// " (3)", and so on. Device discovery looks for exactly these shapes. On Linux the same ports
// reach us under other names, depending on the path they take:
//
//   ALSA sequencer      client "KTD-4", port "KTD-4 MIDI 2" (client 20, port 1); the card's long
//                       name "VEXO KTD-4 at usb-0000:00:14.0-2, high speed" carries the maker
//   PipeWire (JACK)     "Midi-Bridge:KTD-4 1:(capture_1) KTD-4 MIDI 2"           (client, card)
//                       "Midi-Bridge:VEXO KTD-4 at usb-...:(playback_1) KTD-4 MIDI 2" (long name)
//   a2jmidid (JACK)     "a2j:KTD-4 [20] (capture): KTD-4 MIDI 2"
//   any JACK client     "<client>:<client> MIDI 2" (a program offering device-shaped ports)
//
// The kernel's USB MIDI driver names port n of a device "<device> MIDI <n>", so the port number
// comes from that suffix; the device name comes from the card's long name (up to " at ") when it
// is known, else from the client. "capture" (readable) ports are the device's sending side and
// become MIDIIN, "playback" (writable) ports MIDIOUT. Identical devices (same device name, other
// client/card) are numbered by the number the path gives each unit (the ALSA client, a2jmidid's
// client, PipeWire's card), so that the order of the list does not matter (PipeWire lists ports in
// no fixed order); where a unit shows no number, in the order they appear in the list. Ports that do not have the shape
// of a device port keep their own name ("client:port"). Every name is cut to fit MAXPNAMELEN - 1
// bytes without splitting a UTF-8 character; in a device name the device part is shortened so that
// the port part ("MIDIIN2 (2)") stays whole.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

struct RawMidiPort {
  std::string client;        // JACK client name / ALSA client name
  std::string port;          // JACK port name without the client / ALSA port name
  int nClientId = -1;        // ALSA client number; -1 for JACK ports
  int nPortId = -1;          // ALSA port number; -1 for JACK ports
  std::string cardLongName;  // ALSA card long name when the client belongs to a card
  bool bFromDevice = false;  // true: the device sends on this port (a host input)
};

// The long name of ALSA card n ("VEXO KTD-4 at usb-..."), or "" when unknown. PipeWire names a
// card's ports "<client> <card>:..." when it did not use the long name itself; with this the maker
// is still found.
using CardLongNameFn = std::function<std::string(int nCard)>;

// The presented name of every port, in the order given. Deterministic: the same list (and card
// names) always gives the same names.
std::vector<std::string> PresentMidiPortNames(std::span<const RawMidiPort> ports,
                                              const CardLongNameFn& cardLongName = {});

// The name Windows gives port nPort of the nUnit-th of several identical devices (1 for the first):
// "<device> MIDIIN<n>" when the device sends on it, else "<device> MIDIOUT<n>", with " (<unit>)"
// after the device and after the port from the second unit on, shortened as described above.
std::string WindowsMidiPortName(std::string device, std::size_t nUnit, unsigned nPort, bool bFromDevice);

// Cuts sName to at most nMaxBytes bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string sName, std::size_t nMaxBytes);
