// The tests' look into a link's state, which the link keeps to itself: references to its fields
// under their own names, for a test (or fuzz target) that sets up a reply state, opens a port by
// hand or reads what the dispatcher stored. Probe(link).m_ReadBuffer reads as link.m_ReadBuffer
// once did.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "protocol/DeviceLink.h"

struct LinkProbe {
  explicit LinkProbe(CDeviceLink& link)
      : m_replyLedger(link.m_replyLedger),
        m_midiIn(link.m_midiIn),
        m_midiOut(link.m_midiOut),
        m_nReplyCode(link.m_nReplyCode),
        m_nDeviceModel(link.m_nDeviceModel),
        m_bReceiving(link.m_bReceiving),
        m_nModelId(link.m_nModelId),
        m_IdentityReplyTemplate(link.m_IdentityReplyTemplate),
        m_ReadBuffer(link.m_ReadBuffer),
        m_nReadTotal(link.m_nReadTotal),
        m_TxBuffer(link.m_TxBuffer) {}

  CReplyLedger& m_replyLedger;
  CMidiInPort& m_midiIn;
  CMidiOutPort& m_midiOut;
  std::atomic<std::int32_t>& m_nReplyCode;
  std::atomic<std::uint8_t>& m_nDeviceModel;
  std::atomic<std::int32_t>& m_bReceiving;
  std::atomic<std::uint8_t>& m_nModelId;
  std::atomic<std::uint8_t> (&m_IdentityReplyTemplate)[sysex::IDENTITY_REPLY_SIZE];
  std::vector<std::uint8_t>& m_ReadBuffer;
  std::atomic<std::int32_t>& m_nReadTotal;
  std::uint8_t (&m_TxBuffer)[TX_BUFFER_SIZE];
};

inline LinkProbe Probe(CDeviceLink& link) { return LinkProbe(link); }
