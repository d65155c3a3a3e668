// The names the web page gives the controls that carry no text of their own (a screen reader reads
// them as the control's label): by template and control number.
#pragma once

#include "res/Resource.h"

struct WebControlLabel {
  int nTemplateId;
  int nControlId;
  const char* szLabel;
};

inline constexpr WebControlLabel g_WebControlLabels[] = {
    {IDD_TARNUPDATOR_DIALOG, IDC_MIDIIN, "MIDI input port"},
    {IDD_TARNUPDATOR_DIALOG, IDC_MIDIOUT, "MIDI output port"},
    {IDD_TARNUPDATOR_DIALOG, IDC_PROGRESS, "Progress"},
    {IDD_TARNUPDATOR_DIALOG, IDC_STATUS, "Status"},
    {IDD_TARNUPDATOR_DIALOG, IDC_REGION, "Region"},
    {IDD_TARNUPDATOR_DIALOG, IDC_DEVICE, "Device"},
    {IDD_ABOUTBOX, IDC_ABOUT_TITLE, "Program"},
};

inline const char* WebControlLabelOf(int nTemplateId, int nControlId) {
  for (const WebControlLabel& label : g_WebControlLabels)
    if (label.nTemplateId == nTemplateId && label.nControlId == nControlId) return label.szLabel;
  return "";
}
