/*
 * Holds the two dialogs as constant tables, which FindDialogTemplate searches by resource number.
 * Each template refers to its control array through a span, so the arrays must live as long as a
 * returned pointer is used.
 */
#include "res/DialogTemplates.h"

#include "res/Resource.h"
#include "res/Strings.h"

namespace {

// The two combo boxes share one rectangle, and their style 0x40210003 lacks WS_VISIBLE
// (0x10000000), so they start hidden. The low bits of IDC_DEVICE's 0x50011804 combine
// ES_WANTRETURN, ES_READONLY and ES_MULTILINE (0x1000 + 0x800 + 0x4).
constexpr DialogControl kMainControls[] = {
    {IDOK, ControlKind::PushButton, "Execute", 119, 118, 50, 16, 0x50010001, "BUTTON"},
    {IDCANCEL, ControlKind::PushButton, "Exit", 182, 118, 50, 16, 0x50010000, "BUTTON"},
    {IDC_MIDIIN, ControlKind::ComboBox, "", 7, 7, 225, 115, 0x40210003, "COMBOBOX"},
    {IDC_MIDIOUT, ControlKind::ComboBox, "", 7, 7, 225, 115, 0x40210003, "COMBOBOX"},
    {IDC_PROGRESS, ControlKind::ProgressBar, "", 7, 93, 225, 14, 0x50800000, "msctls_progress32"},
    {IDC_STATUS, ControlKind::Edit, "", 12, 77, 220, 12, 0x50010880, "EDIT"},
    {IDC_RESCAN, ControlKind::PushButton, "Rescan Device", 145, 42, 87, 16, 0x50010001, "BUTTON"},
    {IDC_PICTURE, ControlKind::StaticImage, "", 7, 117, 13, 14, 0x5000000E, "STATIC"},
    {IDC_REGION, ControlKind::Edit, "", 12, 65, 29, 12, 0x50010880, "EDIT"},
    {IDC_VERSIONCHECK, ControlKind::PushButton, "Version Check", 47, 118, 57, 15, 0x50010000, "BUTTON"},
    {IDC_DEVICE, ControlKind::Edit, "", 7, 14, 225, 26, 0x50011804, "EDIT"},
};

constexpr DialogControl kAboutControls[] = {
    {-1, ControlKind::StaticIcon, "128", 11, 17, 18, 21, 0x50000003, "STATIC"},
    {-1, ControlKind::StaticText, ABOUT_NOTICE_TEXT, 40, 45, 188, 8, 0x50020000, "STATIC"},
    {IDOK, ControlKind::PushButton, "OK", 178, 6, 50, 16, 0x50030001, "BUTTON"},
    {IDC_ABOUT_TITLE, ControlKind::Edit, "", 39, 19, 134, 14, 0x50010800, "EDIT"},
};

// Bit 0x10000000 (WS_VISIBLE) is set in the main window's style but not in the about box's
// 0x80C800C0.
constexpr DialogTemplate kTemplates[] = {
    {IDD_TARNUPDATOR_DIALOG, 0, 0, 239, 141, 0x90C800C0, WS_EX_APPWINDOW, "", "MS UI Gothic", 9, kMainControls},
    {IDD_ABOUTBOX, 0, 0, 235, 60, 0x80C800C0, 0, "About VEXO KTD-4 Firmware Updater", "MS UI Gothic", 9,
     kAboutControls},
};

}  // namespace

const DialogTemplate* FindDialogTemplate(int nId) {
  for (const auto& t : kTemplates)
    if (t.nId == nId) return &t;
  return nullptr;
}
