// The names of the controls that carry no text of their own, by template and control number: what
// a screen reader reads as the control's label. Every window host gives them (the Qt host as the
// widget's accessible name, the Win32 host as the text the accessibility layer reads, the web page
// as the element's label); the visible texts of the windows stay as the templates have them.
#pragma once

#include "res/Resource.h"

struct ControlName {
  int nTemplateId;
  int nControlId;
  const char* szName;
};

inline constexpr ControlName g_ControlNames[] = {
    {IDD_TARNUPDATOR_DIALOG, IDC_MIDIIN, "MIDI input port"},
    {IDD_TARNUPDATOR_DIALOG, IDC_MIDIOUT, "MIDI output port"},
    {IDD_TARNUPDATOR_DIALOG, IDC_PROGRESS, "Progress"},
    {IDD_TARNUPDATOR_DIALOG, IDC_STATUS, "Status"},
    {IDD_TARNUPDATOR_DIALOG, IDC_REGION, "Region"},
    {IDD_TARNUPDATOR_DIALOG, IDC_DEVICE, "Device"},
    {IDD_ABOUTBOX, IDC_ABOUT_TITLE, "Program"},
};

// The name of that control, or "" when it has none of its own (its text names it, or it shows
// nothing).
inline const char* ControlNameOf(int nTemplateId, int nControlId) {
  for (const ControlName& entry : g_ControlNames)
    if (entry.nTemplateId == nTemplateId && entry.nControlId == nControlId) return entry.szName;
  return "";
}
