// Device discovery's port matching: picks the device's second input and output port by name
// fragments and the instance number.
#include "midi/ScanDevices.h"

#include <algorithm>

#include "device/DeviceIdentity.h"
#include "midi/PortNameMatch.h"
#include "res/Strings.h"
#include "platform/CodePage.h"

std::array<std::string, 4> DevicePortFragments(int nInstance) {
  std::array<std::string, 4> fragments;
  for (std::size_t i = 0; i < fragments.size(); ++i)
    fragments[i] = nInstance == 1 ? std::string(g_PortNamePatterns[i])
                                  : FormatText("%s (%d)", g_PortNamePatterns[i], nInstance);
  return fragments;
}

PortMatch MatchDevicePorts(const std::vector<std::string>& names, const std::array<std::string, 4>& fragments) {
  PortMatch result;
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

namespace {

// One port's name, read into its direction's own capability record: at most MAXPNAMELEN - 1
// characters, as a name that fills the field has no terminator of its own.
template <typename Caps, typename GetCaps>
std::string NameFromCaps(GetCaps getCaps) {
  Caps caps;
  if (getCaps(caps) != MMSYSERR_NOERROR) return "";
  return std::string(caps.szPname, std::find(caps.szPname, caps.szPname + MAXPNAMELEN - 1, '\0'));
}

}  // namespace

std::string DevicePortName(MidiServices& services, bool bInput, std::uint32_t nDevice) {
  if (bInput)
    return NameFromCaps<MIDIINCAPS>(
        [&](MIDIINCAPS& caps) { return services.InGetDevCaps(nDevice, &caps, sizeof caps); });
  return NameFromCaps<MIDIOUTCAPS>(
      [&](MIDIOUTCAPS& caps) { return services.OutGetDevCaps(nDevice, &caps, sizeof caps); });
}

DevicePair FindDevicePair(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                          int nInstance) {
  const std::array<std::string, 4> fragments = DevicePortFragments(nInstance);
  const PortMatch out = MatchDevicePorts(outputs, fragments);
  const PortMatch in = MatchDevicePorts(inputs, fragments);
  DevicePair pair;
  if (out.nCount == 1 && in.nCount == 1) {
    pair.verdict = DiscoveryVerdict::Found;
    pair.nOut = out.nPosition;
    pair.nIn = in.nPosition;
  } else if (out.nCount >= 2 && in.nCount >= 2) {
    pair.verdict = DiscoveryVerdict::Several;
  }
  return pair;
}

std::vector<std::string> ListPortNames(MidiServices& services, bool bInput) {
  const std::uint32_t nCount = bInput ? services.InGetNumDevs() : services.OutGetNumDevs();
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < nCount; ++i) names.push_back(DevicePortName(services, bInput, i));
  return names;
}

bool ListsDevicePorts(MidiServices& services) {
  // The fragments of instance 1 are part of every instance's names.
  const std::array<std::string, 4> fragments = DevicePortFragments(1);
  for (const bool bInput : {true, false})
    if (MatchDevicePorts(ListPortNames(services, bInput), fragments).nCount == 0) return false;
  return true;
}
