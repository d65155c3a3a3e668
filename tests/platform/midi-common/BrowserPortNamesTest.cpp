// The names a browser lists on each system, as the window's discovery is shown them, and whether
// discovery then finds each unit's port pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/ScanDevices.h"
#include "platform/MidiServices.h"
#include "platform/midi-common/BrowserPortNames.h"

namespace {

BrowserMidiPort In(const std::string& name, const std::string& manufacturer = "") {
  return {"in-" + name, name, manufacturer, true};
}
BrowserMidiPort Out(const std::string& name, const std::string& manufacturer = "") {
  return {"out-" + name, name, manufacturer, false};
}

struct NameCase {
  const char* szName;  // the case's name in the test list
  const char* szWhat;
  std::vector<BrowserMidiPort> ports;
  std::vector<std::string> expected;
};

std::vector<NameCase> Cases() {
  return {
      {"WindowsMakersDriver",
       "Windows, maker's driver: kept",
       {In("VEXO KTD-4 MIDIIN1"), In("VEXO KTD-4 MIDIIN2"), Out("VEXO KTD-4 MIDIOUT2"),
        In("VEXO KTD-4 (2) MIDIIN2 (2)"), Out("VEXO KTD-4 (2) MIDIOUT2 (2)")},
       {"VEXO KTD-4 MIDIIN1", "VEXO KTD-4 MIDIIN2", "VEXO KTD-4 MIDIOUT2", "VEXO KTD-4 (2) MIDIIN2 (2)",
        "VEXO KTD-4 (2) MIDIOUT2 (2)"}},
      {"WindowsClassDriver",
       "Windows, class driver: the port word moves behind the device",
       {In("VEXO KTD-4"), In("MIDIIN2 (VEXO KTD-4)"), Out("VEXO KTD-4"), Out("MIDIOUT2 (VEXO KTD-4)")},
       {"VEXO KTD-4", "VEXO KTD-4 MIDIIN2", "VEXO KTD-4", "VEXO KTD-4 MIDIOUT2"}},
      {"WindowsClassDriverUnits",
       "Windows, class driver: later units' 'n- ' marker becomes ' (n)' on both parts",
       {In("MIDIIN2 (2- VEXO KTD-4)"), Out("MIDIOUT2 (2- VEXO KTD-4)"), In("MIDIIN2 (3 - VEXO KTD-4)"),
        Out("MIDIOUT3 (12- VEXO KTD-4)")},
       {"VEXO KTD-4 (2) MIDIIN2 (2)", "VEXO KTD-4 (2) MIDIOUT2 (2)", "VEXO KTD-4 (3) MIDIIN2 (3)",
        "VEXO KTD-4 (12) MIDIOUT3 (12)"}},
      {"WindowsWrongDirection",
       "Windows, a port word against the port's direction: kept",
       {In("MIDIOUT2 (VEXO KTD-4)"), Out("VEXO KTD-4 MIDIIN2"), Out("MIDIIN2 (VEXO KTD-4)")},
       {"MIDIOUT2 (VEXO KTD-4)", "VEXO KTD-4 MIDIIN2", "MIDIIN2 (VEXO KTD-4)"}},
      {"WindowsNewStyle",
       "Windows MIDI Services new style names: kept",
       {In("VEXO KTD-4 group 2"), In("VEXO KTD-4 (2) group 2")},
       {"VEXO KTD-4 group 2", "VEXO KTD-4 (2) group 2"}},
      {"LinuxSequencer",
       "Linux sequencer: inputs MIDIIN, outputs MIDIOUT",
       {In("VEXO KTD-4 MIDI 1", "VEXO"), In("VEXO KTD-4 MIDI 2", "VEXO"), Out("VEXO KTD-4 MIDI 1", "VEXO"),
        Out("VEXO KTD-4 MIDI 2", "VEXO")},
       {"VEXO KTD-4 MIDIIN1", "VEXO KTD-4 MIDIIN2", "VEXO KTD-4 MIDIOUT1", "VEXO KTD-4 MIDIOUT2"}},
      {"LinuxSequencerMaker",
       "Linux sequencer: the maker put in front where the name lacks it",
       {In("KTD-4 MIDI 2", "VEXO"), Out("KTD-4 MIDI 2", "")},
       {"VEXO KTD-4 MIDIIN2", "KTD-4 MIDIOUT2"}},
      {"LinuxSequencerUnits",
       "Linux sequencer: identical units numbered in list order, per direction",
       {In("VEXO KTD-4 MIDI 1"), In("VEXO KTD-4 MIDI 2"), In("VEXO KTD-4 MIDI 1"), In("VEXO KTD-4 MIDI 2"),
        Out("VEXO KTD-4 MIDI 2"), Out("VEXO KTD-4 MIDI 2")},
       {"VEXO KTD-4 MIDIIN1", "VEXO KTD-4 MIDIIN2", "VEXO KTD-4 (2) MIDIIN1 (2)", "VEXO KTD-4 (2) MIDIIN2 (2)",
        "VEXO KTD-4 MIDIOUT2", "VEXO KTD-4 (2) MIDIOUT2 (2)"}},
      {"OtherNames",
       "other names (macOS display names, jack names, software ports): kept",
       {In("VEXO KTD-4 Port 2"), In("KTD-4 Control"), Out("Midi Through Port-0"), In("IAC Driver Bus 1"), In("MIDI 2"),
        In("")},
       {"VEXO KTD-4 Port 2", "KTD-4 Control", "Midi Through Port-0", "IAC Driver Bus 1", "MIDI 2", ""}},
      {"LongNames",
       "names cut to 31 bytes, the port part whole",
       {In("MIDIIN2 (2- A Very Long Interface Product Name)"), In("An Overlong Name Of Some Software Port")},
       {"A Very Long Int (2) MIDIIN2 (2)", "An Overlong Name Of Some Softwa"}},
  };
}

class BrowserPortNamesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(BrowserPortNamesTest, PresentsTheNamesAsDiscoveryExpectsThem) {
  const NameCase& c = GetParam();
  EXPECT_EQ(PresentBrowserPortNames(c.ports), c.expected) << c.szWhat;
}

INSTANTIATE_TEST_SUITE_P(Shapes, BrowserPortNamesTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.szName); });

// Every unit's second pair carries its instance's fragments, and the first unit's names do not
// carry the second instance's (discovery counts the matches of an instance's fragments).
TEST(BrowserPortNamesDiscoveryTest, EachUnitsSecondPairCarriesItsInstancesFragments) {
  struct Shape {
    const char* szWhat;
    std::vector<BrowserMidiPort> inputs, outputs;  // unit 1's second port at 1, unit 2's at 3
  };
  const std::vector<Shape> shapes = {
      {"class driver",
       {In("VEXO KTD-4"), In("MIDIIN2 (VEXO KTD-4)"), In("2- VEXO KTD-4"), In("MIDIIN2 (2- VEXO KTD-4)")},
       {Out("VEXO KTD-4"), Out("MIDIOUT2 (VEXO KTD-4)"), Out("2- VEXO KTD-4"), Out("MIDIOUT2 (2- VEXO KTD-4)")}},
      {"sequencer",
       {In("VEXO KTD-4 MIDI 1"), In("VEXO KTD-4 MIDI 2"), In("VEXO KTD-4 MIDI 1"), In("VEXO KTD-4 MIDI 2")},
       {Out("VEXO KTD-4 MIDI 1"), Out("VEXO KTD-4 MIDI 2"), Out("VEXO KTD-4 MIDI 1"), Out("VEXO KTD-4 MIDI 2")}},
  };
  for (const Shape& shape : shapes) {
    for (const bool bInput : {true, false}) {
      const std::vector<std::string> names = PresentBrowserPortNames(bInput ? shape.inputs : shape.outputs);
      // Pair 0 holds the input's fragments, pair 1 the output's: a name matches only its own pair.
      for (int nInstance = 1; nInstance <= 2; ++nInstance) {
        const PortMatch second = MatchDevicePorts({names[nInstance == 1 ? 1 : 3]}, DevicePortFragments(nInstance));
        EXPECT_EQ(second.nCount, 1) << shape.szWhat << (bInput ? " input" : " output") << " instance " << nInstance;
      }
      EXPECT_EQ(MatchDevicePorts({names[0], names[1]}, DevicePortFragments(2)).nCount, 0) << shape.szWhat;
      EXPECT_EQ(MatchDevicePorts({names[0], names[2]}, DevicePortFragments(1)).nCount, 0) << shape.szWhat;
    }
  }
}

}  // namespace
