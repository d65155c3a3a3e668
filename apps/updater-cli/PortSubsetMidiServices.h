// MIDI services that show only some of another service's ports: those whose names are not
// hidden. Device numbers are positions in the visible list, read once when the object is made.
// updater-cli runs the window's own discovery on such a view to find the first interface by its
// unsuffixed port pair while further interfaces are attached (their pairs hidden).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "apps/updater-cli/ForwardingMidiServices.h"

class CPortSubsetMidiServices final : public CForwardingMidiServices {
 public:
  CPortSubsetMidiServices(MidiServices& inner, const std::set<std::string>& hiddenInputs,
                          const std::set<std::string>& hiddenOutputs);

  std::uint32_t OutGetNumDevs() override;
  std::uint32_t InGetNumDevs() override;
  MMRESULT OutGetDevCaps(std::uint32_t uDeviceId, MIDIOUTCAPS* pCaps, std::uint32_t cbCaps) override;
  MMRESULT InGetDevCaps(std::uint32_t uDeviceId, MIDIINCAPS* pCaps, std::uint32_t cbCaps) override;
  MMRESULT OutOpen(HMIDIOUT* phMidiOut, std::uint32_t uDeviceId) override;
  MMRESULT InOpen(HMIDIIN* phMidiIn, std::uint32_t uDeviceId, MidiInProc pCallback,
                  std::uintptr_t dwInstance) override;

 private:
  struct Port {
    std::uint32_t nInner;
    std::string name;
  };
  static std::uint32_t Inner(const std::vector<Port>& ports, std::uint32_t uDeviceId);

  std::vector<Port> m_inputs;
  std::vector<Port> m_outputs;
};
