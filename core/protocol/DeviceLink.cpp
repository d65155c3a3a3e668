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
  // On the backend's thread: a flag and a wake-up, nothing that waits.
  m_midiIn.SetDeviceGoneHandler([this] {
    m_bDeviceLost = 1;
    m_midiOut.AbandonSends();
    m_pReplyEvent->SetDeviceLost(true);
  });
}

void CDeviceLink::ClearDeviceLost() {
  m_bDeviceLost = 0;
  m_pReplyEvent->SetDeviceLost(false);
}

void CDeviceLink::SetIdentityReplyModel(std::uint8_t nModel) {
  g_IdentityReplyTemplate[sysex::ID_OFS_MODEL].store(nModel);
}

std::uint8_t CDeviceLink::GetIdentityReplyModel() const { return g_IdentityReplyTemplate[sysex::ID_OFS_MODEL].load(); }
