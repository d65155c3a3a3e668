#include "protocol/DeviceLink.h"

#include <algorithm>
#include <atomic>

#include "device/FlashMap.h"
#include "midi/PortNameMatch.h"

CDeviceLink::CDeviceLink(MidiServices& midi, const TimingTable& timing)
    : m_services(midi),
      m_midiIn(midi),
      m_midiOut(midi, timing),
      m_nModelId(g_AcceptedModels[0]),
      m_ReadBuffer(READ_BUFFER_SIZE) {
  std::copy(std::begin(g_IdentityReplyInitial), std::end(g_IdentityReplyInitial), m_IdentityReplyTemplate);
  // On the backend's thread: a flag and a wake-up, nothing that waits.
  m_midiIn.SetDeviceGoneHandler([this] { MarkDeviceLost(); });
}

void CDeviceLink::MarkDeviceLost() {
  m_bDeviceLost = 1;
  m_midiOut.AbandonSends();
  m_replyLedger.SetDeviceLost(true);
}

void CDeviceLink::RememberPortNames() {
  char szOut[DEVICE_NAME_SIZE], szIn[DEVICE_NAME_SIZE];
  m_midiOut.GetDeviceName(static_cast<std::uint32_t>(m_midiOut.m_nDeviceId), szOut);
  m_midiIn.GetDeviceName(static_cast<std::uint32_t>(m_midiIn.m_nDeviceId), szIn);
  std::lock_guard lock(m_namesMutex);
  m_outName = szOut;
  m_inName = szIn;
}

bool CDeviceLink::CheckDeviceListed() {
  if (DeviceLost()) return false;
  std::string outName, inName;
  {
    std::lock_guard lock(m_namesMutex);
    outName = m_outName;
    inName = m_inName;
  }
  const auto listed = [](const std::string& name, std::uint32_t nCount, auto getName) {
    return PortNameListed(name, nCount, DEVICE_NAME_SIZE, getName);
  };
  // Only both ports gone from the listing count: one missing may be a listing that could not be
  // read in full.
  if (listed(outName, m_midiOut.GetDeviceCount(),
             [this](std::uint32_t n, char* szName) { m_midiOut.GetDeviceName(n, szName); }) ||
      listed(inName, m_midiIn.GetDeviceCount(),
             [this](std::uint32_t n, char* szName) { m_midiIn.GetDeviceName(n, szName); }))
    return true;
  MarkDeviceLost();
  return false;
}

void CDeviceLink::ClearDeviceLost() {
  m_bDeviceLost = 0;
  m_replyLedger.SetDeviceLost(false);
}

void CDeviceLink::SetIdentityReplyModel(std::uint8_t nModel) {
  m_IdentityReplyTemplate[sysex::ID_OFS_MODEL].store(nModel);
}

std::uint8_t CDeviceLink::GetIdentityReplyModel() const { return m_IdentityReplyTemplate[sysex::ID_OFS_MODEL].load(); }
