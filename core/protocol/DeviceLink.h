// The link to one device: its two MIDI ports, the reply state the receive thread fills, the send
// operations of the device commands and the dispatcher. One link per window: the buffers that
// every window once shared as globals (TxBuffer, ReadBuffer, nModelId, the identity reply) are
// members here, named as members (m_TxBuffer, ...), so that several windows (or CLI sessions) run
// side by side in one process. The link keeps its state to itself: the operations built on it
// (update/UpdateSession.h) see it, nothing else does.
//
// Threads: the receive thread runs ReceiveThreadProc -> ProcessReplies -> DispatchMessage and
// writes the reply state only through the ledger's store step (protocol/ReplyLedger.h); a worker
// sends and waits. The automatic answers (StatusMessage, IdentityReply) are sent by the receive
// thread from buffers of their own, never from m_TxBuffer. The input port's backend thread marks
// the link lost when the device's port goes away (m_bDeviceLost, and the ledger's waits end).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "platform/MidiServices.h"
#include "platform/Timing.h"
#include "protocol/Messages.h"
#include "protocol/ReplyLedger.h"

// The size of the read-back buffer that read replies are written into.
constexpr std::size_t READ_BUFFER_SIZE = 0x58E000;

class CDeviceLink {
 public:
  CDeviceLink(MidiServices& midi, const TimingTable& timing);
  CDeviceLink(const CDeviceLink&) = delete;
  CDeviceLink& operator=(const CDeviceLink&) = delete;

  // Output.
  int SendSysex(const std::uint8_t* pData, std::uint32_t nLength);
  // The send operations of the device commands: 0 when sent, -1 when not.
  int SendIdentityRequest();
  int SendIdentityReply();
  int SendStatus();
  int SendStartUpdate();
  int SendFinishUpdate();
  int SendWriteBlock(std::uint8_t nModel, const std::uint8_t* pData, std::uint32_t nAddress, int nLength);
  int SendEraseRange(std::uint8_t nModel, std::uint32_t nAddress, std::uint32_t nSize);
  int SendReadMemory(std::uint32_t nAddress, std::uint32_t nLength);
  // The dispatcher.
  void ProcessReplies();
  void DispatchMessage(const std::uint8_t* m, std::uint32_t nLength);
  static void ReceiveThreadProc(CDeviceLink* pLink);

  // Whether the device's port went away (its backend said so) since the ports were last opened.
  // A lost link sends nothing (every send returns -1 at once) and every wait for an answer ends
  // at once as timed out. Set from the backend's input thread.
  bool DeviceLost() const { return m_bDeviceLost.load() != 0; }
  // Before the ports are opened afresh (a new operation): the device may be back.
  void ClearDeviceLost();
  // The backstop for a backend that does not report a device that went away: true while the
  // platform still lists one of the device's two ports by the name RememberPortNames read when
  // the operation began; otherwise the link is marked lost, as when the backend reports it.
  // Called after a failed send (also the receive thread's) and during long waits for an answer.
  bool CheckDeviceListed();
  // Reads the names of the two opened ports, at the start of an operation on its worker's thread.
  void RememberPortNames();

  // Byte 6 of the host's own identity reply (its family code); written by the update worker, read
  // by the receive thread.
  void SetIdentityReplyModel(std::uint8_t nModel);
  std::uint8_t GetIdentityReplyModel() const;

 protected:
  MidiServices& m_services;  // the platform's MIDI services, for listing the ports
  // The reply event, with an account of every answer (protocol/ReplyLedger.h). Declared before
  // the ports, so that it outlives the input's backend thread, which marks it on a loss.
  CReplyLedger m_replyLedger;
  CMidiInPort m_midiIn;
  CMidiOutPort m_midiOut;
  std::atomic<std::int32_t> m_nReplyCode{0};
  std::atomic<std::uint8_t> m_nDeviceModel{0};
  std::atomic<std::int32_t> m_bReceiving{0};
  // The model byte of the connected device (0x69 at start-up); written by the workers, read by the
  // receive thread.
  std::atomic<std::uint8_t> m_nModelId;
  // Read-back state, filled by the dispatcher: m_nReadTotal bytes of m_ReadBuffer are valid.
  std::vector<std::uint8_t> m_ReadBuffer;
  std::atomic<std::int32_t> m_nReadTotal{0};

 private:
  friend struct LinkProbe;  // the tests' look into this state (tests/support/LinkProbe.h)
  void MarkDeviceLost();
  std::mutex m_namesMutex;          // guards the two names: a new worker writes them while the
  std::string m_outName, m_inName;  // receive thread may read them (RememberPortNames)
  std::atomic<std::int32_t> m_bDeviceLost{0};
  // The host's own identity reply; byte 6 is 0x00 until an update accepts a model (use the two
  // accessors above: it is written and read by different threads, so every byte is atomic).
  std::atomic<std::uint8_t> m_IdentityReplyTemplate[sysex::IDENTITY_REPLY_SIZE];
  // The buffer in which every vendor command is assembled before it is sent.
  std::uint8_t m_TxBuffer[TX_BUFFER_SIZE]{};
};
