// The receive thread and the dispatcher: turns the device's answers into reply state and signals
// the waiting worker; answers the device's own requests at once.
#include "app/CTarnUpdatorDlg.h"
#include "protocol/Codec.h"

std::uint8_t g_ReadBuffer[READ_BUFFER_SIZE];
std::atomic<std::int32_t> g_nReadTotal{0};

void CTarnUpdatorDlg::ReceiveThreadProc(CTarnUpdatorDlg* pDlg) {
  while (pDlg->m_bReceiving == 1) pDlg->ProcessReplies();
}

void CTarnUpdatorDlg::ProcessReplies() {
  while (ReceivedMessage* pMessage = m_midiIn.Peek()) {
    // Once the window is closing, queued messages are released without effect.
    if (m_bReceiving == 1) DispatchMessage(pMessage->m_pData.get(), pMessage->m_nLength);
    m_midiIn.Pop();
  }
}

namespace {

// Shortest message that holds every byte its kind is read at; anything shorter is dropped, so
// the dispatcher never reads beyond the bytes that arrived.
constexpr std::uint32_t MIN_VENDOR = sysex::OFS_COMMAND + 1;           // up to the command
constexpr std::uint32_t MIN_STATUS = sysex::OFS_STATUS_CODE + 1;       // up to the code
constexpr std::uint32_t MIN_READ_REPLY_HEAD = sysex::RR_OFS_DATA;      // up to the length field
constexpr std::uint32_t MIN_IDENTITY = sysex::ID_OFS_SUB_ID2 + 1;      // up to sub-ID 2
constexpr std::uint32_t MIN_IDENTITY_REPLY = sysex::ID_OFS_MODEL + 1;  // up to the model byte

}  // namespace

void CTarnUpdatorDlg::DispatchMessage(const std::uint8_t* m, std::uint32_t nLength) {
  // An answer of a kind the waiting command can't have is dropped (see REPLY_KIND_...).
  const auto Expected = [this](std::uint32_t nKind) { return (m_nReplyKinds.load() & nKind) != 0; };
  if (nLength < 2 || m[0] != sysex::START) return;

  if (m[1] == sysex::MANUFACTURER) {
    if (nLength < MIN_VENDOR || m[sysex::OFS_MODEL] != g_nModelId) return;
    switch (m[sysex::OFS_COMMAND]) {
      case sysex::CMD_STATUS:
        if (nLength < MIN_STATUS || !Expected(REPLY_KIND_STATUS)) return;
        m_nReplyCode = m[sysex::OFS_STATUS_CODE];
        m_pReplyEvent->SetEvent();
        return;
      case sysex::CMD_WRITE_BLOCK:
        if (!Expected(REPLY_KIND_BLOCK)) return;
        m_nReplyCode = REPLY_OK;
        m_pReplyEvent->SetEvent();
        return;
      case sysex::CMD_START_UPDATE:
      case sysex::CMD_FINISH_UPDATE:
      case sysex::CMD_DEVICE_05:
        SendStatus();
        return;
      case sysex::CMD_READ_MEMORY: {
        if (nLength < MIN_STATUS || !Expected(REPLY_KIND_READ)) return;
        if (m[sysex::RR_OFS_MARK] == sysex::READ_REPLY_MARK) {
          if (nLength <= sysex::RR_OFS_SUBCODE) return;
          if (m[sysex::RR_OFS_SUBCODE] != sysex::READ_SUBCODE_FLASH) {
            m_nReplyCode = REPLY_READ_FAILED;
          } else {
            if (nLength < MIN_READ_REPLY_HEAD) return;
            // The two length bytes are joined without masking.
            const int nData = m[sysex::RR_OFS_LENGTH] | (m[sysex::RR_OFS_LENGTH + 1] << 7);
            const int nPacked = PackedLength(nData);
            if (nLength < sysex::RR_OFS_DATA + static_cast<std::uint32_t>(nPacked) + 5) return;
            // The code is decided first and stored once: a worker woken by an earlier reply of a
            // read in several replies may look at it meanwhile.
            std::int32_t nCode = REPLY_READ_FAILED;
            const std::int32_t nTotal = g_nReadTotal;
            // Data that would run past the end of the read-back buffer is not written.
            if (nTotal >= 0 && static_cast<std::size_t>(nTotal) + static_cast<std::size_t>(nData) <= READ_BUFFER_SIZE) {
              std::uint8_t* pOut = g_ReadBuffer + nTotal;
              Unpack7(pOut, m + sysex::RR_OFS_DATA, nPacked);
              const std::uint32_t nCrc = Get7x5(m + sysex::RR_OFS_DATA + nPacked);
              if (Crc32(pOut, static_cast<std::uint32_t>(nData)) == nCrc) {
                g_nReadTotal = nTotal + nData;
                nCode = REPLY_OK;
              }
            }
            m_nReplyCode = nCode;
          }
        }
        m_pReplyEvent->SetEvent();
        return;
      }
      default:
        return;
    }
  }

  if (m[1] == sysex::UNIVERSAL_NON_REALTIME) {
    if (nLength < MIN_IDENTITY || m[sysex::ID_OFS_SUB_ID1] != sysex::GENERAL_INFORMATION) return;
    if (m[sysex::ID_OFS_SUB_ID2] == sysex::IDENTITY_REQUEST) {
      SendIdentityReply();
    } else if (m[sysex::ID_OFS_SUB_ID2] == sysex::IDENTITY_REPLY) {
      if (nLength < MIN_IDENTITY_REPLY || !Expected(REPLY_KIND_IDENTITY)) return;
      m_nDeviceModel = m[sysex::ID_OFS_MODEL];
      m_nReplyCode = REPLY_OK;
      m_pReplyEvent->SetEvent();
    }
  }
}
