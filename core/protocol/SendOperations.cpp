// The send operations of the device commands. Commands are assembled in m_TxBuffer; the automatic
// answers of the receive thread use a buffer of their own, so that they can never overwrite a
// command a worker is building or sending.
#include <algorithm>
#include <array>

#include "protocol/DeviceLink.h"

int CDeviceLink::SendIdentityRequest() { return SendSysex(g_IdentityRequest, sizeof g_IdentityRequest); }

int CDeviceLink::SendIdentityReply() {
  std::array<std::uint8_t, sysex::IDENTITY_REPLY_SIZE> reply;
  std::copy(std::begin(m_IdentityReplyTemplate), std::end(m_IdentityReplyTemplate), reply.begin());
  reply[sysex::ID_OFS_MODEL] = GetIdentityReplyModel();
  return SendSysex(reply.data(), static_cast<std::uint32_t>(reply.size()));
}

int CDeviceLink::SendStatus() {
  std::array<std::uint8_t, sysex::STATUS_MESSAGE_SIZE> answer;
  std::size_t n = sysex::BuildStatusMessage(answer, m_nModelId, sysex::STATUS_OK);
  return SendSysex(answer.data(), static_cast<std::uint32_t>(n));
}

int CDeviceLink::SendStartUpdate() {
  std::size_t n = sysex::BuildStartUpdate(m_TxBuffer, m_nModelId);
  return SendSysex(m_TxBuffer, static_cast<std::uint32_t>(n));
}

int CDeviceLink::SendFinishUpdate() {
  std::size_t n = sysex::BuildFinishUpdate(m_TxBuffer, m_nModelId);
  return SendSysex(m_TxBuffer, static_cast<std::uint32_t>(n));
}

int CDeviceLink::SendWriteBlock(std::uint8_t nModel, const std::uint8_t* pData, std::uint32_t nAddress, int nLength) {
  std::size_t n = sysex::BuildWriteBlock(m_TxBuffer, nModel, pData, nAddress, nLength);
  if (n == 0) return -1;  // a length the two-group field can't express
  return SendSysex(m_TxBuffer, static_cast<std::uint32_t>(n));
}

int CDeviceLink::SendEraseRange(std::uint8_t nModel, std::uint32_t nAddress, std::uint32_t nSize) {
  std::size_t n = sysex::BuildEraseRange(m_TxBuffer, nModel, nAddress, nSize);
  return SendSysex(m_TxBuffer, static_cast<std::uint32_t>(n));
}

int CDeviceLink::SendReadMemory(std::uint32_t nAddress, std::uint32_t nLength) {
  std::size_t n = sysex::BuildReadMemory(m_TxBuffer, m_nDeviceModel, nAddress, nLength);
  return SendSysex(m_TxBuffer, static_cast<std::uint32_t>(n));
}
