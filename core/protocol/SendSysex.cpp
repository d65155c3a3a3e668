// The link's one way out to the device.
#include "protocol/DeviceLink.h"

int CDeviceLink::SendSysex(const std::uint8_t* pData, std::uint32_t nLength) {
  // The device's port is gone: nothing can reach it, and the send must not wait out its limit.
  if (DeviceLost()) return -1;
  MIDIHDR header;  // lives for this call only; the bytes stay unchanged until it returns
  header.lpData = const_cast<char*>(reinterpret_cast<const char*>(pData));
  header.dwBufferLength = nLength;
  if (m_midiOut.SendLong(&header) == 1) return 0;
  // A backend that refuses sends to a device that went, without saying that it went: the
  // listing tells.
  CheckDeviceListed();
  return -1;
}
