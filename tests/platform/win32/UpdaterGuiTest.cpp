// Updater.exe itself under a display, driven as a user would: the start-up warning, the main
// window as discovery leaves it on a system without MIDI devices, the names a screen reader gets
// for its controls, the about box from the system menu (by its command and from the keyboard),
// and closing. Optionally saves a picture of the main window (UPDATER_SCREENSHOT=<file.bmp>).
// The program is the build's Updater.exe, or the copy named by UPDATER_EXE_UNDER_TEST (the
// packaging stage runs this test on the installed program).
#include "ChildProcess.h"
#include "GuiTestSupport.h"

#include "platform/win32/Win32Names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "res/DialogTemplates.h"
#include "res/Resource.h"
#include "res/Strings.h"

namespace {

constexpr DWORD WAIT_MS = 30000;

std::wstring UpdaterCommandLine() {
  std::wstring path = UPDATER_EXE_PATH;
  if (const wchar_t* szPath = _wgetenv(L"UPDATER_EXE_UNDER_TEST"); szPath && *szPath) path = szPath;
  return L"\"" + path + L"\"";
}

// What the accessibility layer gives a screen reader: every shown control that is not decoration
// has a name, and a field's name is not what the field shows.
void ExpectShownControlsNamed(HWND hDialog, int nTemplateId) {
  for (const DialogControl& c : FindDialogTemplate(nTemplateId)->controls) {
    HWND hControl = c.nId >= 0 ? ::GetDlgItem(hDialog, c.nId) : nullptr;
    if (hControl == nullptr || !::IsWindowVisible(hControl)) continue;
    if (c.kind == ControlKind::StaticIcon || c.kind == ControlKind::StaticImage) continue;
    SCOPED_TRACE("template " + std::to_string(nTemplateId) + " control " + std::to_string(c.nId));
    const std::string name = AccessibleName(hControl);
    EXPECT_NE(name, "");
    if (c.kind == ControlKind::Edit) {
      EXPECT_NE(name, ItemText(hDialog, c.nId));
    }
  }
}

TEST(UpdaterGui, StartsWarnsFindsNoDeviceShowsAboutAndCloses) {
  if (!HaveDisplay()) GTEST_SKIP() << "no display";
  CChildProcess updater(UpdaterCommandLine());
  ASSERT_TRUE(updater.Started());

  // The start-up warning comes first, before the main window.
  HWND hWarning = WaitForWindow(LoadString(IDS_APP_CAPTION), WAIT_MS);
  ASSERT_NE(hWarning, nullptr);
  EXPECT_NE(ChildTexts(hWarning).find(LoadString(IDS_CLOSE_APPS)), std::string::npos) << ChildTexts(hWarning);
  EXPECT_EQ(::FindWindowW(nullptr, L"VEXO KTD-4 System v1.12 Updater"), nullptr);
  ::PostMessageW(hWarning, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);

  HWND hMain = WaitForWindow(INSTANCE_NAME_FIRST, WAIT_MS);
  ASSERT_NE(hMain, nullptr);
  // No MIDI devices: discovery says so and the follow-up rule disables both commands.
  EXPECT_EQ(ItemText(hMain, IDC_DEVICE), DEVICE_NONE_TEXT);
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(hMain, IDOK)));
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(hMain, IDC_VERSIONCHECK)));
  EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(hMain, IDC_RESCAN)));
  EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(hMain, IDCANCEL)));
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(hMain, IDC_MIDIIN)));
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(hMain, IDC_MIDIOUT)));
  EXPECT_EQ(ItemText(hMain, IDOK), "Execute");
  EXPECT_EQ(ItemText(hMain, IDC_RESCAN), "Rescan Device");
  const LONG nStyle = ::GetWindowLongW(hMain, GWL_STYLE);
  EXPECT_EQ(nStyle & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU);
  EXPECT_EQ(nStyle & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  EXPECT_NE(::GetWindowLongW(hMain, GWL_EXSTYLE) & 0x00040000 /* WS_EX_APPWINDOW */, 0);

  if (const char* szShot = std::getenv("UPDATER_SCREENSHOT")) {
    ::Sleep(500);  // let the window finish painting
    EXPECT_TRUE(SaveWindowBitmap(hMain, szShot)) << szShot;
  }

  // The system menu's about entry opens the about box, owned by the main window.
  ::PostMessageW(hMain, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  HWND hAbout = WaitForWindow("About VEXO KTD-4 Firmware Updater", WAIT_MS);
  ASSERT_NE(hAbout, nullptr);
  EXPECT_EQ(::GetWindow(hAbout, GW_OWNER), hMain);
  EXPECT_EQ(ItemText(hAbout, IDC_ABOUT_TITLE), ABOUT_TITLE_TEXT);
  EXPECT_NE(ChildTexts(hAbout).find(ABOUT_NOTICE_TEXT), std::string::npos);
  ::PostMessageW(hAbout, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(WaitForWindowGone(hAbout, WAIT_MS));
  EXPECT_TRUE(::IsWindow(hMain));

  ExpectShownControlsNamed(hMain, IDD_TARNUPDATOR_DIALOG);

  // From the keyboard: Alt+Space opens the system menu; End goes to its last entry, the about
  // entry, and Enter chooses it.
  ::SetForegroundWindow(hMain);
  EXPECT_TRUE(PressKeys({VK_MENU, VK_SPACE}));
  EXPECT_TRUE(WaitForMenuMode(hMain, WAIT_MS));
  EXPECT_TRUE(PressKeys({VK_END}));
  EXPECT_TRUE(PressKeys({VK_RETURN}));
  hAbout = WaitForWindow("About VEXO KTD-4 Firmware Updater", WAIT_MS);
  ASSERT_NE(hAbout, nullptr);
  ExpectShownControlsNamed(hAbout, IDD_ABOUTBOX);
  EXPECT_EQ(ItemText(hAbout, IDC_ABOUT_TITLE), ABOUT_TITLE_TEXT);
  ::PostMessageW(hAbout, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(WaitForWindowGone(hAbout, WAIT_MS));

  // "Exit" ends the program.
  ::PostMessageW(hMain, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_EQ(updater.Wait(WAIT_MS), 0u);
}

}  // namespace
