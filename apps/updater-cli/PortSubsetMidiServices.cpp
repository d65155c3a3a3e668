#include "apps/updater-cli/PortSubsetMidiServices.h"

CPortSubsetMidiServices::CPortSubsetMidiServices(MidiServices& inner, const std::set<std::string>& hiddenInputs,
                                                 const std::set<std::string>& hiddenOutputs)
    : CForwardingMidiServices(inner) {
  const std::uint32_t nOutputs = inner.OutGetNumDevs();
  for (std::uint32_t i = 0; i < nOutputs; ++i) {
    MIDIOUTCAPS caps;
    const std::string name = inner.OutGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR ? caps.szPname : "";
    if (hiddenOutputs.count(name) == 0) m_outputs.push_back({i, name});
  }
  const std::uint32_t nInputs = inner.InGetNumDevs();
  for (std::uint32_t i = 0; i < nInputs; ++i) {
    MIDIINCAPS caps;
    const std::string name = inner.InGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR ? caps.szPname : "";
    if (hiddenInputs.count(name) == 0) m_inputs.push_back({i, name});
  }
}

std::uint32_t CPortSubsetMidiServices::Inner(const std::vector<Port>& ports, std::uint32_t uDeviceId) {
  return uDeviceId < ports.size() ? ports[uDeviceId].nInner : 0xFFFFFFFFu;
}

std::uint32_t CPortSubsetMidiServices::OutGetNumDevs() { return static_cast<std::uint32_t>(m_outputs.size()); }
std::uint32_t CPortSubsetMidiServices::InGetNumDevs() { return static_cast<std::uint32_t>(m_inputs.size()); }

MMRESULT CPortSubsetMidiServices::OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) {
  return FillMidiCaps(pCaps, cbCaps, uDeviceId < m_outputs.size() ? m_outputs[uDeviceId].name.c_str() : nullptr);
}
MMRESULT CPortSubsetMidiServices::InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) {
  return FillMidiCaps(pCaps, cbCaps, uDeviceId < m_inputs.size() ? m_inputs[uDeviceId].name.c_str() : nullptr);
}

MMRESULT CPortSubsetMidiServices::OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId) {
  return m_inner.OutOpen(phMidiOut, Inner(m_outputs, uDeviceId));
}
MMRESULT CPortSubsetMidiServices::InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback,
                                         std::uintptr_t dwInstance) {
  return m_inner.InOpen(phMidiIn, Inner(m_inputs, uDeviceId), pCallback, dwInstance);
}
