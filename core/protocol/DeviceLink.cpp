#include "protocol/DeviceLink.h"

#include <algorithm>
#include <atomic>

#include "device/FlashMap.h"

CDeviceLink::CDeviceLink(MidiServices& midi, const TimingTable& timing)
    : m_midiIn(midi),
      m_midiOut(midi, timing),
      m_pReplyEvent(std::make_unique<CReplyLedger>()),
      g_nModelId(g_AcceptedModels[0]),
      g_ReadBuffer(READ_BUFFER_SIZE) {
  std::copy(std::begin(g_IdentityReplyInitial), std::end(g_IdentityReplyInitial), g_IdentityReplyTemplate);
}

void CDeviceLink::SetIdentityReplyModel(std::uint8_t nModel) {
  std::atomic_ref<std::uint8_t>(g_IdentityReplyTemplate[sysex::ID_OFS_MODEL]).store(nModel);
}

std::uint8_t CDeviceLink::GetIdentityReplyModel() const {
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(g_IdentityReplyTemplate[sysex::ID_OFS_MODEL])).load();
}
