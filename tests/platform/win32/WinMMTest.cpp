// The WinMM backend against the system's real MIDI services. Wine here has no MIDI devices: the
// counts are 0, every device number is refused, and the calls report it instead of failing
// silently. (Real ports can only be exercised on a Windows machine with a device.)
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/WinMMMidiServices.h"

namespace {

void IgnoreInput(HMIDIIN, std::uint32_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}

class WinMMWithoutDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (midi.OutGetNumDevs() != 0 || midi.InGetNumDevs() != 0) GTEST_SKIP() << "this system has MIDI devices";
  }
  CWinMMMidiServices midi;
};

TEST_F(WinMMWithoutDevices, RefusesEveryDeviceNumber) {
  for (std::uint32_t nDevice : {0u, 1u, 19u}) {
    SCOPED_TRACE(nDevice);
    MIDIOUTCAPS outCaps;
    std::strcpy(outCaps.szPname, "untouched");
    EXPECT_NE(midi.OutGetDevCaps(nDevice, &outCaps, sizeof outCaps), MMSYSERR_NOERROR);
    MIDIINCAPS inCaps;
    EXPECT_NE(midi.InGetDevCaps(nDevice, &inCaps, sizeof inCaps), MMSYSERR_NOERROR);

    HMIDIOUT hOut = reinterpret_cast<HMIDIOUT>(1);
    EXPECT_NE(midi.OutOpen(&hOut, nDevice), MMSYSERR_NOERROR);
    EXPECT_EQ(hOut, nullptr);
    HMIDIIN hIn = reinterpret_cast<HMIDIIN>(1);
    EXPECT_NE(midi.InOpen(&hIn, nDevice, &IgnoreInput, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(hIn, nullptr);
  }
  // Nothing selected: the input side refuses -1 as well.
  HMIDIIN hIn = nullptr;
  EXPECT_NE(midi.InOpen(&hIn, static_cast<std::uint32_t>(-1), &IgnoreInput, 0), MMSYSERR_NOERROR);
}

TEST(WinMM, RefusesBadArgumentsWithoutCallingTheSystem) {
  CWinMMMidiServices midi;
  MIDIOUTCAPS caps;
  EXPECT_EQ(midi.OutGetDevCaps(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midi.OutGetDevCaps(0, &caps, sizeof caps - 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midi.OutOpen(nullptr, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midi.InOpen(nullptr, 0, &IgnoreInput, 0), MMSYSERR_INVALPARAM);
  MIDIHDR header;
  EXPECT_EQ(midi.OutLongMsg(nullptr, &header, 64), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(midi.OutClose(nullptr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(midi.InClose(nullptr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(midi.InAddBuffer(nullptr, &header, 64), MMSYSERR_INVALHANDLE);
}

}  // namespace
