// Device discovery: lists every MIDI port in the window's two hidden lists and picks the device's
// second input and output port by name fragments and the instance number.
#include "midi/ScanDevices.h"

#include <array>
#include <string>
#include <vector>

#include "app/CTarnUpdatorDlg.h"
#include "midi/PortNameMatch.h"
#include "res/Resource.h"
#include "res/Strings.h"

namespace {

// Port fragments first, then the device fragments; pair 0 = (0, 2), pair 1 = (1, 3).
constexpr std::array<const char*, 4> g_PortNamePatterns = {"MIDIIN2", "MIDIOUT2", "VEXO KTD-4", "VEXO KTD-4"};

struct ScanMatch {
  int nCount = 0;
  int nPosition = -1;
};

// Both pairs are tried on every name; an entry that satisfies both counts twice, and the last
// matching entry is remembered. Names are text in the system code page.
ScanMatch MatchPorts(const std::vector<std::string>& names, const std::array<std::string, 4>& fragments) {
  ScanMatch result;
  for (std::size_t pos = 0; pos < names.size(); ++pos) {
    for (std::size_t pair = 0; pair < 2; ++pair) {
      const std::string& name = names[pos];
      if (NameContains(name, fragments[pair]) && NameContains(name, fragments[pair + 2])) {
        ++result.nCount;
        result.nPosition = static_cast<int>(pos);
      }
    }
  }
  return result;
}

}  // namespace

bool ListsDevicePorts(MidiServices& services) {
  // The fragments of instance 1 are part of every instance's names.
  std::array<std::string, 4> fragments;
  for (std::size_t i = 0; i < fragments.size(); ++i) fragments[i] = g_PortNamePatterns[i];
  for (const bool bInput : {true, false}) {
    std::vector<std::string> names;
    const std::uint32_t n = bInput ? services.InGetNumDevs() : services.OutGetNumDevs();
    for (std::uint32_t i = 0; i < n; ++i) {
      MIDIINCAPS caps;
      const MMRESULT r = bInput ? services.InGetDevCaps(i, &caps, sizeof caps)
                                : services.OutGetDevCaps(i, reinterpret_cast<MIDIOUTCAPS*>(&caps), sizeof caps);
      names.emplace_back(r == MMSYSERR_NOERROR ? caps.szPname : "");
    }
    if (MatchPorts(names, fragments).nCount == 0) return false;
  }
  return true;
}

void CTarnUpdatorDlg::ScanDevices() {
  DialogWindow& window = *m_pWindow;
  char szName[DEVICE_NAME_SIZE];

  std::vector<std::string> outputs;
  window.ListReset(IDC_MIDIOUT);
  for (std::uint32_t i = 0; i < m_midiOut.GetDeviceCount(); ++i) {
    m_midiOut.GetDeviceName(i, szName);
    outputs.emplace_back(szName);
    window.ListAdd(IDC_MIDIOUT, szName);
  }
  std::vector<std::string> inputs;
  window.ListReset(IDC_MIDIIN);
  for (std::uint32_t i = 0; i < m_midiIn.GetDeviceCount(); ++i) {
    m_midiIn.GetDeviceName(i, szName);
    inputs.emplace_back(szName);
    window.ListAdd(IDC_MIDIIN, szName);
  }

  std::array<std::string, 4> fragments;
  for (std::size_t i = 0; i < fragments.size(); ++i)
    fragments[i] = m_nInstance == 1 ? std::string(g_PortNamePatterns[i])
                                    : FormatText("%s (%d)", g_PortNamePatterns[i], m_nInstance);

  const ScanMatch out = MatchPorts(outputs, fragments);
  const ScanMatch in = MatchPorts(inputs, fragments);

  if (out.nCount == 1 && in.nCount == 1) {
    window.EnableItem(IDOK, true);
    window.EnableItem(IDC_VERSIONCHECK, true);
    window.ListSelect(IDC_MIDIOUT, out.nPosition);
    window.ListSelect(IDC_MIDIIN, in.nPosition);
    window.SetItemText(IDC_DEVICE, DEVICE_FOUND_TEXT);
  } else if (out.nCount >= 2 && in.nCount >= 2) {
    window.EnableItem(IDOK, false);
    window.EnableItem(IDC_VERSIONCHECK, false);
    window.SetItemText(IDC_DEVICE, DEVICE_MULTIPLE_TEXT);
  } else {
    window.SetItemText(IDC_DEVICE, DEVICE_NONE_TEXT);
  }
}
