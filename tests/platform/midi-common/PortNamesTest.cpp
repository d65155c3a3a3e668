// The presented names of real port-name shapes, and what discovery makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/MidiServices.h"
#include "platform/midi-common/PortNames.h"

namespace {

// Builds raw port records as ALSA or JACK would list them, passes them to PresentMidiPortNames and
// compares the names that come back. The main table covers naming, numbering of identical devices
// and cutting to length. Further tests cover the lookup of a card's long name, repeatability, and
// CutUtf8 on its own. The discovery test goes one step on: it presents inputs and outputs in one
// call and counts with CountMatches how many names fit a device instance.
RawMidiPort Alsa(const std::string& client, const std::string& port, int nClient, int nPort, bool bFromDevice,
                 const std::string& longName = "") {
  RawMidiPort p;
  p.client = client;
  p.port = port;
  p.nClientId = nClient;
  p.nPortId = nPort;
  p.cardLongName = longName;
  p.bFromDevice = bFromDevice;
  return p;
}

// Splits at the first colon only, as later ones belong to the port name: "Midi-Bridge:KTD-4
// 1:(capture_1) KTD-4 MIDI 2" gives the client "Midi-Bridge" and the port "KTD-4 1:(capture_1)
// KTD-4 MIDI 2". The name must contain a colon; without one, client and port would both be the
// whole string. The client and port numbers are not set, since a JACK name carries them only as
// text.
RawMidiPort Jack(const std::string& fullName, bool bFromDevice) {
  RawMidiPort p;
  const auto colon = fullName.find(':');
  p.client = fullName.substr(0, colon);
  p.port = fullName.substr(colon + 1);
  p.bFromDevice = bFromDevice;
  return p;
}

// The expected names stand in the order of the ports, one for each.
struct NameCase {
  const char* szWhat;
  std::vector<RawMidiPort> ports;
  std::vector<std::string> expected;
};

// The maker's name stands before the product, so an ALSA client called just "KTD-4" can be
// presented as "VEXO KTD-4".
const char* const LONG_NAME = "VEXO KTD-4 at usb-0000:00:14.0-2, high speed";

// A second identical device gets " (2)" on the device part and on the port part, and its inputs
// and outputs share that number. The number follows the client or card number, not the place in
// the list: with clients 24 and 20 listed in that order, 24 is still the second. SameListSameNames
// picks a case by its index, so a case inserted near the top changes what that test uses.
std::vector<NameCase> Cases() {
  // Names are held to 31 bytes, which explains the clipped results. "Midi Through:Midi Through
  // Port-0" has 32 and loses its last digit. "Extremely Long (2) MIDIOUT2 (2)" has exactly 31, the
  // device part having given way to both numbers. "Ärgerx:" takes 8 bytes, and eleven two-byte
  // letters bring it to 30; a twelfth would end at 32, so it is left out whole.
  return {
      {"ALSA client of a card: maker from the long name, port number from 'MIDI n'",
       {Alsa("KTD-4", "KTD-4 MIDI 1", 20, 0, true, LONG_NAME), Alsa("KTD-4", "KTD-4 MIDI 2", 20, 1, true, LONG_NAME),
        Alsa("KTD-4", "KTD-4 MIDI 1", 20, 0, false, LONG_NAME), Alsa("KTD-4", "KTD-4 MIDI 2", 20, 1, false, LONG_NAME)},
       {"VEXO KTD-4 MIDIIN1", "VEXO KTD-4 MIDIIN2", "VEXO KTD-4 MIDIOUT1", "VEXO KTD-4 MIDIOUT2"}},
      {"ALSA product name that carries the maker already",
       {Alsa("VEXO KTD-4", "VEXO KTD-4 MIDI 2", 24, 1, true)},
       {"VEXO KTD-4 MIDIIN2"}},
      {"ALSA client without a card long name keeps the client's name",
       {Alsa("KTD-4", "KTD-4 MIDI 2", 20, 1, false)},
       {"KTD-4 MIDIOUT2"}},
      {"ALSA ports that are no device ports keep their own names",
       {Alsa("Midi Through", "Midi Through Port-0", 14, 0, true), Alsa("Updater", "in", 128, 0, false)},
       {"Midi Through:Midi Through Port-", "Updater:in"}},
      {"two identical devices on ALSA: the second one numbered on both parts",
       {Alsa("VEXO KTD-4", "VEXO KTD-4 MIDI 2", 20, 1, true), Alsa("VEXO KTD-4", "VEXO KTD-4 MIDI 2", 24, 1, true),
        Alsa("VEXO KTD-4", "VEXO KTD-4 MIDI 2", 20, 1, false), Alsa("VEXO KTD-4", "VEXO KTD-4 MIDI 2", 24, 1, false)},
       {"VEXO KTD-4 MIDIIN2", "VEXO KTD-4 (2) MIDIIN2 (2)", "VEXO KTD-4 MIDIOUT2", "VEXO KTD-4 (2) MIDIOUT2 (2)"}},
      {"PipeWire bridge with client name and card number",
       {Jack("Midi-Bridge:KTD-4 1:(capture_1) KTD-4 MIDI 2", true),
        Jack("Midi-Bridge:KTD-4 1:(playback_1) KTD-4 MIDI 2", false)},
       {"KTD-4 MIDIIN2", "KTD-4 MIDIOUT2"}},
      {"PipeWire bridge with the card's long name (colons inside)",
       {Jack("Midi-Bridge:VEXO KTD-4 at usb-0000:00:14.0-2, high speed:(capture_1) KTD-4 MIDI 2", true),
        Jack("Midi-Bridge:VEXO KTD-4 at usb-0000:00:14.0-2, high speed:(playback_1) KTD-4 MIDI 2", false),
        Jack("Midi-Bridge:VEXO KTD-4 at usb-0000:00:14.0-3, high speed:(capture_1) KTD-4 MIDI 2", true)},
       {"VEXO KTD-4 MIDIIN2", "VEXO KTD-4 MIDIOUT2", "VEXO KTD-4 (2) MIDIIN2 (2)"}},
      {"PipeWire bridge, two cards of one product",
       {Jack("Midi-Bridge:VEXO KTD-4 1:(capture_1) VEXO KTD-4 MIDI 2", true),
        Jack("Midi-Bridge:VEXO KTD-4 2:(capture_1) VEXO KTD-4 MIDI 2", true),
        Jack("Midi-Bridge:VEXO KTD-4 2:(playback_1) VEXO KTD-4 MIDI 2", false),
        Jack("Midi-Bridge:VEXO KTD-4 1:(playback_1) VEXO KTD-4 MIDI 2", false)},
       {"VEXO KTD-4 MIDIIN2", "VEXO KTD-4 (2) MIDIIN2 (2)", "VEXO KTD-4 (2) MIDIOUT2 (2)", "VEXO KTD-4 MIDIOUT2"}},
      {"PipeWire bridge, two cards listed the second first: numbered by card",
       {Jack("Midi-Bridge-01:VEXO KTD-4 2:(capture_1) VEXO KTD-4 MIDI 2", true),
        Jack("Midi-Bridge:VEXO KTD-4 1:(capture_1) VEXO KTD-4 MIDI 2", true),
        Jack("Midi-Bridge:VEXO KTD-4 1:(playback_1) VEXO KTD-4 MIDI 2", false),
        Jack("Midi-Bridge-01:VEXO KTD-4 2:(playback_1) VEXO KTD-4 MIDI 2", false)},
       {"VEXO KTD-4 (2) MIDIIN2 (2)", "VEXO KTD-4 MIDIIN2", "VEXO KTD-4 MIDIOUT2", "VEXO KTD-4 (2) MIDIOUT2 (2)"}},
      {"two identical devices on ALSA listed the later client first: numbered by client",
       {Alsa("VEXO KTD-4", "VEXO KTD-4 MIDI 2", 24, 1, true), Alsa("VEXO KTD-4", "VEXO KTD-4 MIDI 2", 20, 1, true)},
       {"VEXO KTD-4 (2) MIDIIN2 (2)", "VEXO KTD-4 MIDIIN2"}},
      {"a2jmidid",
       {Jack("a2j:KTD-4 [20] (capture): KTD-4 MIDI 2", true), Jack("a2j:KTD-4 [20] (playback): KTD-4 MIDI 2", false),
        Jack("a2j:KTD-4 [24] (playback): KTD-4 MIDI 2", false),
        Jack("a2j:Midi Through [14] (capture): Midi Through Port-0", true)},
       {"KTD-4 MIDIIN2", "KTD-4 MIDIOUT2", "KTD-4 (2) MIDIOUT2 (2)", "a2j:Midi Through [14] (capture)"}},
      {"a bridge's client number too large for a number: not the bridge's shape, and no crash",
       {Jack("a2j:KTD-4 [99999999999999999999] (capture): KTD-4 MIDI 2", true)},
       {"a2j MIDIIN2"}},
      {"a JACK program offering device-shaped ports",
       {Jack("VEXO KTD-4:VEXO KTD-4 MIDI 2", true), Jack("system:midi_capture_1", true)},
       {"VEXO KTD-4 MIDIIN2", "system:midi_capture_1"}},
      {"long device names are cut in the device part, the port part stays whole",
       {Alsa("Extremely Long Product Name Of A Device", "Extremely Long Product Name Of A Device MIDI 2", 20, 1, true),
        Alsa("Extremely Long Product Name Of A Device", "Extremely Long Product Name Of A Device MIDI 2", 28, 1, false),
        Alsa("Extremely Long Product Name Of A Device", "Extremely Long Product Name Of A Device MIDI 2", 20, 1,
             false)},
       {"Extremely Long Product MIDIIN2", "Extremely Long (2) MIDIOUT2 (2)", "Extremely Long Product MIDIOUT2"}},
      {"cutting never splits a UTF-8 character", {Alsa("Ärgerx", "ÄÄÄÄÄÄÄÄÄÄÄÄ", 20, 0, true)}, {"Ärgerx:ÄÄÄÄÄÄÄÄÄÄÄ"}},
  };
}

TEST(PortNames, TableOfRealWorldShapes) {
  for (const NameCase& c : Cases()) {
    SCOPED_TRACE(c.szWhat);
    const std::vector<std::string> names = PresentMidiPortNames(c.ports);
    // Stops the test on a wrong count, because the loop indexes both lists with the same i.
    ASSERT_EQ(names.size(), c.expected.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], c.expected[i]) << "port " << i;
      // One less than MAXPNAMELEN leaves room for the terminating null in a fixed-size name field.
      EXPECT_LE(names[i].size(), MAXPNAMELEN - 1u);
    }
  }
}

// Here the client part holds only a product and a card number, and the callback supplies the long
// name for that number. Cards 1 and 2 both turn out to be a "VEXO KTD-4", so card 2 is numbered as
// the second device even though only its playback port is listed.
TEST(PortNames, PipeWireCardNumberFindsTheMakerInTheCardsLongName) {
  const std::vector<RawMidiPort> ports = {Jack("Midi-Bridge:KTD-4 1:(capture_1) KTD-4 MIDI 2", true),
                                          Jack("Midi-Bridge:KTD-4 2:(playback_1) KTD-4 MIDI 2", false),
                                          Jack("Midi-Bridge:Other 3:(capture_0) Other MIDI 1", true)};
  std::vector<int> asked;
  const auto names = PresentMidiPortNames(ports, [&](int nCard) -> std::string {
    asked.push_back(nCard);
    if (nCard == 1) return LONG_NAME;
    if (nCard == 2) return "VEXO KTD-4 at usb-0000:00:14.0-3, high speed";
    return "";  // card 3: unknown, the client's name stays
  });
  EXPECT_EQ(names, (std::vector<std::string>{"VEXO KTD-4 MIDIIN2", "VEXO KTD-4 (2) MIDIOUT2 (2)", "Other MIDIIN1"}));
  // The callback gets the number taken from the port name, and cards are asked for in list order.
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));
}

TEST(PortNames, SameListSameNames) {
  // Index 4 is the case of two identical ALSA devices, where the names also depend on the
  // numbering.
  const auto ports = Cases()[4].ports;
  EXPECT_EQ(PresentMidiPortNames(ports), PresentMidiPortNames(ports));
}

// What discovery does with the names: the pair for instance n is found when exactly one name in
// each list holds both the port fragment and the device fragment.
int CountMatches(const std::vector<std::string>& names, int nInstance) {
  // For instance 1 the suffix is empty, and the search is for substrings, so "VEXO KTD-4 (2)
  // MIDIIN2 (2)" matches it as well. Instance 2 needs " (2)" directly after both the device and
  // the port fragment, which leaves out the first device.
  const std::string suffix = nInstance == 1 ? "" : " (" + std::to_string(nInstance) + ")";
  int n = 0;
  for (const std::string& name : names)
    for (const char* szPort : {"MIDIIN2", "MIDIOUT2"})
      if (name.find(szPort + suffix) != std::string::npos && name.find("VEXO KTD-4" + suffix) != std::string::npos) ++n;
  return n;
}

// Instance 1 is unambiguous only while one device is connected. With two it gets two matches in
// each list, while instance 2 gets one.
TEST(PortNames, DiscoveryOfOneAndTwoDevices) {
  struct DiscoveryCase {
    const char* szWhat;
    std::vector<RawMidiPort> ins, outs;
    int nInstance;
    int nExpected;  // matches in each list
  };
  // In the first case the "MIDI 1" ports become MIDIIN1 and MIDIOUT1, which the fragments don't
  // match, so one name per list is left.
  const std::vector<DiscoveryCase> cases = {
      {"one device over ALSA, instance 1",
       {Alsa("KTD-4", "KTD-4 MIDI 1", 20, 0, true, LONG_NAME), Alsa("KTD-4", "KTD-4 MIDI 2", 20, 1, true, LONG_NAME)},
       {Alsa("KTD-4", "KTD-4 MIDI 1", 20, 0, false, LONG_NAME), Alsa("KTD-4", "KTD-4 MIDI 2", 20, 1, false, LONG_NAME)},
       1,
       1},
      {"two devices over PipeWire, instance 1 sees both (as the Windows names make it)",
       {Jack("Midi-Bridge:VEXO KTD-4 1:(capture_1) VEXO KTD-4 MIDI 2", true),
        Jack("Midi-Bridge:VEXO KTD-4 2:(capture_1) VEXO KTD-4 MIDI 2", true)},
       {Jack("Midi-Bridge:VEXO KTD-4 1:(playback_1) VEXO KTD-4 MIDI 2", false),
        Jack("Midi-Bridge:VEXO KTD-4 2:(playback_1) VEXO KTD-4 MIDI 2", false)},
       1,
       2},
      {"two devices over PipeWire, instance 2 finds the second",
       {Jack("Midi-Bridge:VEXO KTD-4 1:(capture_1) VEXO KTD-4 MIDI 2", true),
        Jack("Midi-Bridge:VEXO KTD-4 2:(capture_1) VEXO KTD-4 MIDI 2", true)},
       {Jack("Midi-Bridge:VEXO KTD-4 1:(playback_1) VEXO KTD-4 MIDI 2", false),
        Jack("Midi-Bridge:VEXO KTD-4 2:(playback_1) VEXO KTD-4 MIDI 2", false)},
       2,
       1},
  };
  for (const DiscoveryCase& c : cases) {
    SCOPED_TRACE(c.szWhat);
    // Inputs and outputs are named in one call so that both directions of a device are numbered
    // from the same list.
    std::vector<RawMidiPort> all = c.ins;
    all.insert(all.end(), c.outs.begin(), c.outs.end());
    const std::vector<std::string> names = PresentMidiPortNames(all);
    // Names come back in port order, so the first c.ins.size() of them are the inputs and the rest
    // the outputs.
    const std::vector<std::string> ins(names.begin(), names.begin() + static_cast<long>(c.ins.size()));
    const std::vector<std::string> outs(names.begin() + static_cast<long>(c.ins.size()), names.end());
    EXPECT_EQ(CountMatches(ins, c.nInstance), c.nExpected);
    EXPECT_EQ(CountMatches(outs, c.nInstance), c.nExpected);
  }
}

// The limit counts bytes, not characters. A character that would cross it is dropped whole, so the
// result may be shorter than the limit.
TEST(PortNames, CutUtf8KeepsWholeCharacters) {
  EXPECT_EQ(CutUtf8("abc", 5), "abc");
  EXPECT_EQ(CutUtf8("abcdef", 3), "abc");
  // The string has 3 bytes; cutting at 2 would leave half of the ä.
  EXPECT_EQ(CutUtf8("a\xC3\xA4", 2), "a");  // ä is two bytes
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  // The € fills bytes 2 to 4, so a limit of 3 falls inside it.
  EXPECT_EQ(CutUtf8("a\xE2\x82\xAC"
                    "b",
                    3),
            "a");  // € is three bytes
  // With 4 bytes the € just fits, and only the b is cut off.
  EXPECT_EQ(CutUtf8("a\xE2\x82\xAC"
                    "b",
                    4),
            "a\xE2\x82\xAC");
}

}  // namespace
