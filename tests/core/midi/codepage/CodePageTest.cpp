// Text in the system's code page: discovery never matches a fragment that begins inside a
// double-byte character, and a version tag's bytes above 0x7F are shown as the characters they
// are in the system code page (Windows: the ANSI code page; Linux: Latin-1).
//
// The cases that need a double-byte code page skip where the system has none; the Windows build
// runs this program a second time under a Japanese locale (code page 932), where they must run.
#ifdef _WIN32
// Without <mmsystem.h>, whose MIDI types clash with the portable ones.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include "platform/win32/Win32Names.h"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CTarnUpdatorDlg.h"
#include "midi/PortNameMatch.h"
#include "platform/CodePage.h"
#include "platform/virtual/VirtualMidiBus.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "tests/integration/Rig.h"
#include "tests/support/RecordingDialog.h"
#include "tests/support/TestImages.h"

namespace {

// Lead bytes of code page 932: 0x81-0x9F and 0xE0-0xFC. Its trail bytes include 0x40-0x7E, so a
// letter can be the second half of a character.
bool IsLeadByte932(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool NoLeadBytes(std::uint8_t) { return false; }

TEST(PortNameMatch, AMatchBeginsOnlyWhereACharacterBegins) {
  struct Case {
    const char* name;
    std::string text;
    const char* fragment;
    bool bDoubleByte;  // found in code page 932
    bool bSingleByte;  // found where every byte is a character
  };
  const Case cases[] = {
      {"plain", "VEXO KTD-4 MIDIIN2", "MIDIIN2", true, true},
      {"letter case counts", "VEXO KTD-4 midiin2", "MIDIIN2", false, false},
      {"M is the trail byte of \\x83M", "\x83MIDIIN2", "MIDIIN2", false, true},
      {"after a whole double-byte character", "\x83\x4E MIDIIN2", "MIDIIN2", true, true},
      {"two characters, then the fragment", "\x83\x83MIDIIN2", "MIDIIN2", true, true},
      {"V is the trail byte of \\xE0V", "x\xE0VEXO KTD-4", "VEXO KTD-4", false, true},
      {"a lead byte at the very end", "MIDIIN\x83", "MIDIIN2", false, false},
      {"found later, on a boundary", "\x83MIDIIN2 MIDIIN2", "MIDIIN2", true, true},
      {"empty fragment", "abc", "", true, true},
      {"fragment longer than the name", "MIDI", "MIDIIN2", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameContains(c.text, c.fragment, &IsLeadByte932), c.bDoubleByte);
    EXPECT_EQ(NameContains(c.text, c.fragment, &NoLeadBytes), c.bSingleByte);
  }
}

#ifndef _WIN32
TEST(SystemCodePage, LinuxTakesBytesAsLatin1) {
  EXPECT_FALSE(IsSystemLeadByte(0x83));
  EXPECT_EQ(SystemCodePageToUtf8("1.\xB1\xB2"), "1.\xC2\xB1\xC2\xB2");  // "1.±²"
  EXPECT_EQ(SystemCodePageToUtf8("\x7F\x80\xFF"), "\x7F\xC2\x80\xC3\xBF");
  EXPECT_EQ(SystemCodePageToUtf8(""), "");
}
#endif

// The text a tag's bytes B1 B2 must show as in this system's code page; empty where the test does
// not know the code page.
std::string TagB1B2AsShown() {
#ifdef _WIN32
  switch (::GetACP()) {
    case 1252:
      return "\xC2\xB1\xC2\xB2";  // "±²"
    case 932:
      return "\xEF\xBD\xB1\xEF\xBD\xB2";  // half-width katakana A and I
    default:
      return {};
  }
#else
  return "\xC2\xB1\xC2\xB2";  // "±²", Latin-1
#endif
}

TEST(VersionBox, TagBytesAboveAsciiShowAsTheSystemCodePageSays) {
  const std::string shown = TagB1B2AsShown();
  if (shown.empty()) GTEST_SKIP() << "a system code page this test has no expectation for";
  SimDeviceConfig config;
  config.areaTags = {"1.00", "U\xB1\xB2!", "1.\xB1\xB2"};
  Rig rig(config);
  rig.Run(IDC_VERSIONCHECK);
  const auto boxes = rig.ErrorBoxes();  // the boxes after the start-up warning
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, VERSION_REPORT_CAPTION);
  EXPECT_EQ(boxes[0].text,
            "BOOT:\t\t1.00         \nUPDATER: \tU" + shown + "!         \nMAIN:\t\t1." + shown + " -> 1.12 ");
}

// Discovery through the window, with names whose fragments would be found at the second byte of
// a double-byte character by a plain search.
TEST(Discovery, NoFragmentIsFoundInsideADoubleByteCharacter) {
  if (!IsSystemLeadByte(0x83) || !IsSystemLeadByte(0xE0))
    GTEST_SKIP() << "the system code page has no double-byte characters";
  struct Case {
    const char* name;
    std::vector<std::string> inputs, outputs;
    const char* szStatus;
  };
  const Case cases[] = {
      {"port fragment inside a character",
       {"VEXO KTD-4 \x83MIDIIN2"},
       {"Synth", "VEXO KTD-4 \x83MIDIOUT2"},
       DEVICE_NONE_TEXT},
      {"device fragment inside a character",
       {"\xE0VEXO KTD-4 MIDIIN2"},
       {"Synth", "\xE0VEXO KTD-4 MIDIOUT2"},
       DEVICE_NONE_TEXT},
      {"after whole characters",
       {"\x83\x4EVEXO KTD-4 MIDIIN2"},
       {"Synth", "\x83\x4EVEXO KTD-4 \x83\x4EMIDIOUT2"},
       DEVICE_FOUND_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVirtualMidiBus bus;
    for (const auto& name : c.inputs) bus.AddInputDevice(name);
    for (const auto& name : c.outputs) bus.AddOutputDevice(name, [](std::span<const std::uint8_t>) {});
    CTestImageStore images;
    const TimingTable timing = g_DefaultTiming.Scaled(0.01);
    CTarnUpdatorDlg dlg(bus, images, timing, 1);
    CRecordingDialog host;
    host.Open(dlg);
    EXPECT_EQ(host.Text(IDC_DEVICE), c.szStatus);
    host.Close();
  }
}

}  // namespace
