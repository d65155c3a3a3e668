// The receive thread and the dispatcher: turns the device's answers into reply state and signals
// the waiting worker; answers the device's own requests at once.
#include "protocol/DeviceLink.h"
#include "protocol/Codec.h"

void CDeviceLink::ReceiveThreadProc(CDeviceLink* pLink) {
  while (pLink->m_bReceiving == 1) pLink->ProcessReplies();
}

void CDeviceLink::ProcessReplies() {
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

void CDeviceLink::DispatchMessage(const std::uint8_t* m, std::uint32_t nLength) {
  if (nLength < 2 || m[0] != sysex::START) return;

  // An answer is offered to the ledger, which takes it only for the open wait of a command that
  // can have it; only then does it change the reply state (see protocol/ReplyLedger.h).
  CReplyLedger& ledger = m_replyLedger;
  const auto Answer = [&](std::uint32_t nKind, std::uint32_t nReadLength, auto store,
                          std::int32_t nCarriedCode = REPLY_OK) {
    ledger.Offer(
        nKind, nReadLength,
        [&] {
          const std::int32_t nCode = store();
          m_nReplyCode = nCode;
          return nCode;
        },
        nCarriedCode);
  };

  if (m[1] == sysex::MANUFACTURER) {
    if (nLength < MIN_VENDOR || m[sysex::OFS_MODEL] != m_nModelId) return;
    switch (m[sysex::OFS_COMMAND]) {
      case sysex::CMD_STATUS:
        if (nLength < MIN_STATUS) return;
        Answer(
            REPLY_KIND_STATUS, 0, [&] { return static_cast<std::int32_t>(m[sysex::OFS_STATUS_CODE]); },
            static_cast<std::int32_t>(m[sysex::OFS_STATUS_CODE]));
        return;
      case sysex::CMD_WRITE_BLOCK:
        Answer(REPLY_KIND_BLOCK, 0, [] { return REPLY_OK; });
        return;
      case sysex::CMD_START_UPDATE:
      case sysex::CMD_FINISH_UPDATE:
      case sysex::CMD_DEVICE_05:
        SendStatus();
        return;
      case sysex::CMD_READ_MEMORY: {
        if (nLength < MIN_STATUS) return;
        if (m[sysex::RR_OFS_MARK] != sysex::READ_REPLY_MARK) {
          // Not a reply to a read: it answers with the code as it stands and no data.
          Answer(REPLY_KIND_READ, 0, [this] { return m_nReplyCode.load(); });
          return;
        }
        if (nLength <= sysex::RR_OFS_SUBCODE) return;
        if (m[sysex::RR_OFS_SUBCODE] != sysex::READ_SUBCODE_FLASH) {
          Answer(REPLY_KIND_READ, 0, [] { return REPLY_READ_FAILED; });
          return;
        }
        if (nLength < MIN_READ_REPLY_HEAD) return;
        // The two length bytes are joined without masking.
        const int nData = m[sysex::RR_OFS_LENGTH] | (m[sysex::RR_OFS_LENGTH + 1] << 7);
        const int nPacked = PackedLength(nData);
        if (nLength < sysex::RR_OFS_DATA + static_cast<std::uint32_t>(nPacked) + 5) return;
        Answer(REPLY_KIND_READ, static_cast<std::uint32_t>(nData), [&] {
          const std::int32_t nTotal = m_nReadTotal;
          // Data that would run past the end of the read-back buffer is not written.
          if (nTotal < 0 || static_cast<std::size_t>(nTotal) + static_cast<std::size_t>(nData) > READ_BUFFER_SIZE)
            return REPLY_READ_FAILED;
          std::uint8_t* pOut = m_ReadBuffer.data() + nTotal;
          Unpack7(pOut, m + sysex::RR_OFS_DATA, nPacked);
          const std::uint32_t nCrc = Get7x5(m + sysex::RR_OFS_DATA + nPacked);
          if (Crc32(pOut, static_cast<std::uint32_t>(nData)) != nCrc) return REPLY_READ_FAILED;
          m_nReadTotal = nTotal + nData;
          return REPLY_OK;
        });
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
      if (nLength < MIN_IDENTITY_REPLY) return;
      Answer(REPLY_KIND_IDENTITY, 0, [&] {
        m_nDeviceModel = m[sysex::ID_OFS_MODEL];
        return REPLY_OK;
      });
    }
  }
}
