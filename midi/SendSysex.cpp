// The window's one way out to the device.
#include "app/CTarnUpdatorDlg.h"

int CTarnUpdatorDlg::SendSysex(const std::uint8_t* pData, std::uint32_t nLength) {
  MIDIHDR header;  // lives for this call only; the bytes stay unchanged until it returns
  header.lpData = const_cast<char*>(reinterpret_cast<const char*>(pData));
  header.dwBufferLength = nLength;
  return m_midiOut.SendLong(&header) == 1 ? 0 : -1;
}
