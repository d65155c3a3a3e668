// The simulated device: the device side of the message catalogue over a flash model, in its
// version-update mode, with scriptable faults, an optional timing model and a record of the whole
// conversation.
//
// Threading: the host's messages come in through HostMessage, from any thread (the virtual bus
// calls it on its output thread); it only records and queues. The device's own thread processes
// them one at a time, in order, and sends every answer through the HostTransport at the moment it is
// due: answers are scheduled on a steady-clock queue (a late answer, or one that waits for an erase
// to finish, is sent by that thread at its time), never by sleeping in the caller's thread. The
// fault and configuration calls and the recording accessors may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/Messages.h"
#include "sim/HostTransport.h"
#include "sim/FlashModel.h"
#include "sim/Trace.h"

// The device's status codes. 0 and 11 are the ones the host relies on; the rest are this
// device's own choice (the host takes any code but 0 as an error). None of them is 1, which the
// host uses for a rejected read reply of its own.
namespace simstatus {
constexpr std::uint8_t OK = sysex::STATUS_OK;
constexpr std::uint8_t NOT_UPDATE_MODE = sysex::STATUS_NOT_UPDATE_MODE;
constexpr std::uint8_t BAD_MESSAGE = 0x10;     // wrong length or layout for its command
constexpr std::uint8_t CRC_ERROR = 0x11;       // a block whose CRC does not match its data
constexpr std::uint8_t PROGRAM_FAILED = 0x12;  // verify after programming failed (flash not erased)
constexpr std::uint8_t OUT_OF_RANGE = 0x13;    // a range outside the flash
constexpr std::uint8_t NO_SESSION = 0x14;      // erase, write or finish before StartUpdate
constexpr std::uint8_t READ_TOO_LONG = 0x15;   // a read longer than a limited device answers
}  // namespace simstatus

// How long the device is busy with a command before it answers, and how fast its link to the
// host carries what it sends. Off (zero) by default.
struct SimTimingModel {
  std::chrono::microseconds erasePerSector{0};   // per started 4 KiB of an erased range
  std::chrono::microseconds programPerBlock{0};  // per programmed WriteBlock
  std::uint32_t nLinkBytesPerSecond = 0;         // device to host; a message occupies the link
                                                 // for its length / rate before the next may go
};

// How a rejected block is answered: with a StatusMessage carrying the code (what the host's
// dispatcher reads as an error), or with the block acknowledgement 0x02 carrying the code in
// byte 5, which the host does not read and so takes as success.
enum class BlockRejectForm { Status, AcknowledgementWithCode };

// What a device with a read limit does with a longer read: answers it with the status
// READ_TOO_LONG, or ignores it (no answer at all).
enum class ReadLimitForm { Refuse, Ignore };

struct SimDeviceConfig {
  std::uint8_t nModel = 0x69;
  bool bUpdateMode = true;
  CFlashModel::AreaTags areaTags = {"1.00", "1.00", "1.10"};
  SimTimingModel timing;
  BlockRejectForm blockRejectForm = BlockRejectForm::Status;
};

// What a message from the host is, by the catalogue.
enum class HostMessageKind {
  IdentityRequest,
  IdentityReply,  // the host's answer to the device's identity request
  Status,         // the host's answer to device commands 0x01, 0x04, 0x05
  StartUpdate,
  WriteBlock,
  FinishUpdate,
  EraseRange,
  ReadMemory,
  OtherVendor,  // a vendor message with another command
  Other,        // anything else
};
HostMessageKind ClassifyHostMessage(std::span<const std::uint8_t> m);

// The device's own requests, which the host answers by itself.
enum class DeviceRequest : std::uint8_t {
  Command01 = sysex::CMD_START_UPDATE,
  Command04 = sysex::CMD_FINISH_UPDATE,
  Command05 = sysex::CMD_DEVICE_05,
  Identity = 0x7E,
};

// An answer of the host to one of the device's requests (or an answer nobody asked for).
struct HostAnswer {
  DeviceRequest request = DeviceRequest::Identity;  // meaningful when bSolicited
  bool bSolicited = false;
  bool bValid = false;  // layout as the catalogue gives it (status code 0 and this device's model)
  std::vector<std::uint8_t> bytes;
};

// Messages a device should never send, for testing what the host does with them.
enum class NoiseKind {
  ShortMessage,       // a channel message (note on), not System Exclusive
  TooShortSysex,      // F0 52 F7: too short for any kind
  OtherManufacturer,  // a status message under another manufacturer byte
  OtherModel,         // a status message with another model byte
  Truncated,          // a status message that breaks off before F7
  Oversized,          // a vendor message of 9000 bytes (longer than the host's input buffer)
};
// The bytes of that noise for a device of model nModel (for ShortMessage: status, data1, data2).
std::vector<std::uint8_t> MakeNoiseMessage(NoiseKind kind, std::uint8_t nModel);

// The most data one ReadMemoryReply carries; longer reads are answered in several replies.
constexpr std::uint32_t READ_REPLY_MAX = 2048;

class CSimulatedDevice {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int UNLIMITED = -1;

  explicit CSimulatedDevice(SimDeviceConfig config = {});
  ~CSimulatedDevice();
  CSimulatedDevice(const CSimulatedDevice&) = delete;
  CSimulatedDevice& operator=(const CSimulatedDevice&) = delete;

  // The link the device sends through; nullptr detaches (waits for a send in progress).
  void SetLink(HostTransport* pLink);
  // A message from the host. Any thread; records and queues only.
  void HostMessage(std::span<const std::uint8_t> bytes);
  // Called on the device's thread for every message it processes and every message it sends,
  // in that order (a command-line program prints the trace with it).
  void SetTraceSink(std::function<void(const TraceRecord&)> sink);

  // Configuration while running.
  void SetUpdateMode(bool bOn);
  void SetModel(std::uint8_t nModel);
  std::uint8_t Model() const;
  void SetTimingModel(SimTimingModel timing);
  void SetBlockRejectForm(BlockRejectForm form);

  // Faults. Counts apply to the next answers/commands concerned; UNLIMITED never runs out.
  void SetSilent(bool bSilent);  // answer nothing at all
  void DropAnswers(int nCount);  // the next nCount answers are lost
  // The next answers come later by delay, each on its own: answers due meanwhile may overtake them.
  void AnswerLate(Clock::duration delay, int nCount = UNLIMITED);
  // The next answers come later by delay and the device is busy until each has gone, so every
  // later answer comes after it: a slow device that stays in order.
  void DelayAnswersInOrder(Clock::duration delay, int nCount = 1);
  // The WriteBlock at nAddress is rejected with nStatus (not written), nTimes times.
  void FailBlock(std::uint32_t nAddress, std::uint8_t nStatus, int nTimes = 1);
  // The next nTimes commands nCommand are not carried out and answered with nStatus.
  void AnswerWithStatus(std::uint8_t nCommand, std::uint8_t nStatus, int nTimes = 1);
  void CorruptReadReplies(int nCount = 1);  // one CRC group of the next read replies is altered
  // After nBlocks accepted blocks, the next WriteBlock is not answered and the device vanishes.
  void VanishAfterBlocks(int nBlocks, DisconnectKind kind);
  void Vanish(DisconnectKind kind);  // at once

  // Faults that break counting answers against commands (answers carry no address).
  // The next nCount answers are each sent a second time, delay after the first.
  void DuplicateAnswers(Clock::duration delay, int nCount = 1);
  // The next nTimes WriteBlocks that would be written are answered at once with a StatusMessage
  // of nStatus, and are written and acknowledged (0x02) only delay later; the ...At form does so
  // for the WriteBlock at nAddress only.
  void ErrorThenLateAcknowledge(std::uint8_t nStatus, Clock::duration delay, int nTimes = 1);
  void ErrorThenLateAcknowledgeAt(std::uint32_t nAddress, std::uint8_t nStatus, Clock::duration delay, int nTimes = 1);
  // The answers to the next nCount answered commands are held back and sent when the device takes
  // in the host's next message, just before acting on it (as after a reset on the host's side:
  // the answer reaches the host once it has moved on to its next command).
  void AnswerAfterNextMessage(int nCount = 1);
  // The next nCount ReadMemoryReplies come later by delay, each on its own.
  void LateReadReplies(Clock::duration delay, int nCount = 1);
  // Reads of more than nMaxLength bytes are refused or ignored (the next nTimes of them); reads
  // up to nMaxLength are answered as usual. NO_READ_LIMIT lifts the limit.
  static constexpr std::uint32_t NO_READ_LIMIT = 0xFFFFFFFF;
  void LimitReads(std::uint32_t nMaxLength, ReadLimitForm form = ReadLimitForm::Refuse, int nTimes = UNLIMITED);
  // The answer to the next nCount answered commands is lost, and in its place the device sends
  // again the answer it sent before (say the previous block's acknowledgement); the ...At form
  // does so for the WriteBlock at nAddress, whatever its answer (with FailBlock on the same
  // address, the block stays unwritten while the host sees one acknowledgement per block).
  void RepeatPreviousAnswerInstead(int nCount = 1);
  void RepeatPreviousAnswerInsteadAt(std::uint32_t nAddress, int nTimes = 1);
  // The next nCount messages from the host are lost on the way: the device never sees them, so it
  // neither acts on them nor answers (set from the trace sink, the message being taken in is the
  // first one lost).
  void LoseNextMessages(int nCount = 1);
  // Every fault above and the older ones (silence, lost, late and delayed answers, scripted
  // statuses, rejected blocks, corrupted reads, the read limit) off; answers already scheduled or
  // held back still go. Not an undo of a vanish.
  void ClearFaults();

  // The device's own messages, sent by its thread as soon as possible, in the order asked for.
  void SendIdentityRequest();
  void SendDeviceCommand(std::uint8_t nCommand);  // 0x01, 0x04 or 0x05: the host answers them
  void SendNoise(NoiseKind kind);
  void SendRaw(std::vector<std::uint8_t> bytes);
  void SendBurst(int nCount, const std::vector<std::uint8_t>& message);

  // Recording.
  std::vector<TraceRecord> Trace() const;  // both directions, in order
  std::vector<std::vector<std::uint8_t>> Received() const;
  std::vector<std::vector<std::uint8_t>> Sent() const;
  std::vector<HostMessageKind> ReceivedKinds() const;
  std::vector<std::uint32_t> WriteBlockAddresses() const;                    // every WriteBlock received
  std::vector<std::uint32_t> AcceptedBlockAddresses() const;                 // those written and acknowledged
  std::vector<std::pair<std::uint32_t, std::uint32_t>> EraseRanges() const;  // carried out
  std::vector<HostAnswer> HostAnswers() const;
  std::size_t ReceivedCount() const;
  std::size_t SentCount() const;
  bool InSession() const;
  bool Vanished() const;

  // Waits (bounded) until that many messages were received / sent, or until every received
  // message is processed and every scheduled message sent. False on time-out.
  bool WaitForReceived(std::size_t nCount, Clock::duration timeout) const;
  bool WaitForSent(std::size_t nCount, Clock::duration timeout) const;
  bool WaitUntilIdle(Clock::duration timeout) const;

  // Flash access (under the device's lock).
  std::vector<std::uint8_t> ReadFlash(std::uint32_t nAddress, std::uint32_t nLength) const;
  std::string VersionTag(int nArea) const;
  void WithFlash(const std::function<void(CFlashModel&)>& fn);

 private:
  struct Outgoing {
    Clock::time_point at;
    std::uint64_t nSeq = 0;
    TraceForm form = TraceForm::Sysex;
    std::vector<std::uint8_t> bytes;
    bool bDisconnect = false;
    DisconnectKind disconnect = DisconnectKind::Silent;
    // A block written only when this item is due (ErrorThenLateAcknowledge); bytes is then its
    // acknowledgement, replaced by a status when programming fails.
    bool bProgram = false;
    std::uint32_t nProgramAddress = 0;
    std::vector<std::uint8_t> programData{};
  };
  struct LateAck {
    bool bAtAddress;
    std::uint32_t nAddress;
    std::uint8_t nStatus;
    Clock::duration delay;
    int nRemaining;
  };
  struct Scripted {
    std::uint32_t nKey;  // a command, or a block address
    std::uint8_t nStatus;
    int nRemaining;
  };

  void ThreadProc();
  void Process(const std::vector<std::uint8_t>& m, Clock::time_point now);
  void ProcessVendor(const std::vector<std::uint8_t>& m, Clock::time_point now);
  void ProcessWriteBlock(const std::vector<std::uint8_t>& m, Clock::time_point now);
  void ProcessEraseRange(const std::vector<std::uint8_t>& m, Clock::time_point now);
  void ProcessReadMemory(const std::vector<std::uint8_t>& m, Clock::time_point now);
  void RecordHostAnswer(const std::vector<std::uint8_t>& m, bool bIdentity);
  // Every answer to a command goes through here (and only those): the answer faults apply.
  // extraDelay makes this one answer later without keeping the device busy.
  void Answer(std::vector<std::uint8_t> bytes, Clock::time_point now, Clock::duration busy = {},
              Clock::duration extraDelay = {});
  void ReleaseHeldAnswers(Clock::time_point now);
  void ProgramLater(std::uint32_t nAddress, std::vector<std::uint8_t> data, Clock::time_point now,
                    Clock::duration delay);
  bool TakeLateAck(std::uint32_t nAddress, std::uint8_t& nStatus, Clock::duration& delay);
  void FinishProgramming(Outgoing& item);
  void AnswerStatus(std::uint8_t nCode, Clock::time_point now, Clock::duration busy = {});
  void Schedule(Outgoing item);
  void StartVanishing(DisconnectKind kind, Clock::time_point now);
  static bool TakeScripted(std::vector<Scripted>& list, std::uint32_t nKey, std::uint8_t& nStatus);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;  // recording or queues changed (waiters in tests)
  std::condition_variable m_wake;             // the device thread has something to do
  bool m_bStop = false;

  // Configuration and state.
  std::uint8_t m_nModel;
  bool m_bUpdateMode;
  SimTimingModel m_timing;
  BlockRejectForm m_rejectForm;
  CFlashModel m_flash;
  bool m_bSession = false;
  bool m_bVanished = false;
  int m_nAcceptedBlocks = 0;
  Clock::time_point m_busyUntil{};
  Clock::time_point m_linkFreeAt{};

  // Faults.
  bool m_bSilent = false;
  int m_nDropAnswers = 0;
  Clock::duration m_lateDelay{};
  int m_nLateAnswers = 0;
  Clock::duration m_inOrderDelay{};
  int m_nInOrderDelays = 0;
  std::vector<Scripted> m_failBlocks;
  std::vector<Scripted> m_scriptedStatus;
  int m_nCorruptReads = 0;
  int m_nVanishAfterBlocks = -1;
  DisconnectKind m_vanishKind = DisconnectKind::Silent;
  Clock::duration m_duplicateDelay{};
  int m_nDuplicates = 0;
  std::vector<LateAck> m_lateAcks;
  int m_nHoldCommands = 0;
  Clock::duration m_lateReadDelay{};
  int m_nLateReads = 0;
  std::uint32_t m_nReadLimit = NO_READ_LIMIT;
  ReadLimitForm m_readLimitForm = ReadLimitForm::Refuse;
  int m_nLimitedReads = 0;
  int m_nRepeatPrevious = 0;
  int m_nLoseMessages = 0;
  std::vector<Scripted> m_repeatPreviousAt;  // nStatus unused

  // The command being processed: how many answers it produced so far, and whether its answers
  // are held back or replaced by the previous one.
  int m_nAnswersThisCommand = 0;
  bool m_bHoldThisCommand = false;
  bool m_bRepeatThisCommand = false;
  std::vector<std::uint8_t> m_lastAnswer;                // the last answer sent (or to be sent)
  std::vector<std::vector<std::uint8_t>> m_heldAnswers;  // sent at the next message taken in

  // Queues.
  std::deque<std::vector<std::uint8_t>> m_inbox;
  std::vector<Outgoing> m_outbox;  // a min-heap on (at, nSeq)
  std::uint64_t m_nNextSeq = 0;
  bool m_bWorking = false;  // the thread handles an item outside the lock
  std::deque<DeviceRequest> m_pendingRequests;

  // Recording.
  std::vector<TraceRecord> m_trace;
  std::size_t m_nReceived = 0;
  std::size_t m_nSent = 0;
  std::vector<std::uint32_t> m_writeAddresses;
  std::vector<std::uint32_t> m_acceptedAddresses;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> m_eraseRanges;
  std::vector<HostAnswer> m_hostAnswers;

  std::mutex m_linkMutex;  // held while the link is used, so SetLink(nullptr) waits for it
  HostTransport* m_pLink = nullptr;
  std::function<void(const TraceRecord&)> m_traceSink;  // guarded by m_linkMutex

  std::thread m_thread;
};
