#include "sim/SimulatedDevice.h"

#include <algorithm>

#include "protocol/Codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The standard heap functions keep the largest element in front, so "later" as the ordering puts
// the earliest item there. Equal times fall back to nSeq: of two items due at the same instant
// with numbers 4 and 5, number 4 leaves first.
bool OutgoingLater(const auto& a, const auto& b) { return a.at != b.at ? a.at > b.at : a.nSeq > b.nSeq; }

bool IsFramedSysex(std::span<const std::uint8_t> m) {
  return m.size() >= 2 && m.front() == sysex::START && m.back() == sysex::END;
}

// The host's software revision in its identity reply.
constexpr std::uint8_t HOST_REVISION[4] = {'1', '0', '0', '0'};
constexpr std::size_t ID_OFS_REVISION = 10;

}  // namespace

// Each size check comes before the byte it protects, so empty and short input ends as Other. The
// end byte is not looked at here: a message that breaks off can still be classified by its
// command, and callers that need complete framing must test it themselves.
HostMessageKind ClassifyHostMessage(std::span<const std::uint8_t> m) {
  if (m.size() < 2 || m[0] != sysex::START) return HostMessageKind::Other;
  if (m[1] == sysex::UNIVERSAL_NON_REALTIME) {
    if (m.size() <= sysex::ID_OFS_SUB_ID2 || m[sysex::ID_OFS_SUB_ID1] != sysex::GENERAL_INFORMATION)
      return HostMessageKind::Other;
    if (m[sysex::ID_OFS_SUB_ID2] == sysex::IDENTITY_REQUEST) return HostMessageKind::IdentityRequest;
    if (m[sysex::ID_OFS_SUB_ID2] == sysex::IDENTITY_REPLY) return HostMessageKind::IdentityReply;
    return HostMessageKind::Other;
  }
  if (m[1] != sysex::MANUFACTURER || m.size() <= sysex::OFS_COMMAND) return HostMessageKind::Other;
  switch (m[sysex::OFS_COMMAND]) {
    case sysex::CMD_STATUS:
      return HostMessageKind::Status;
    case sysex::CMD_START_UPDATE:
      return HostMessageKind::StartUpdate;
    case sysex::CMD_WRITE_BLOCK:
      return HostMessageKind::WriteBlock;
    case sysex::CMD_FINISH_UPDATE:
      return HostMessageKind::FinishUpdate;
    case sysex::CMD_ERASE_RANGE:
      return HostMessageKind::EraseRange;
    case sysex::CMD_READ_MEMORY:
      return HostMessageKind::ReadMemory;
    default:
      return HostMessageKind::OtherVendor;
  }
}

std::vector<std::uint8_t> MakeNoiseMessage(NoiseKind kind, std::uint8_t nModel) {
  // A well-formed status message is the base that several kinds damage in one place; the others
  // return bytes of their own.
  Bytes m(sysex::STATUS_MESSAGE_SIZE);
  sysex::BuildStatusMessage(m, nModel, sysex::STATUS_OK);
  switch (kind) {
    case NoiseKind::ShortMessage:
      return {0x90, 0x3C, 0x64};
    case NoiseKind::TooShortSysex:
      return {sysex::START, sysex::MANUFACTURER, sysex::END};
    case NoiseKind::OtherManufacturer:
      m[sysex::OFS_MANUFACTURER] = 0x41;
      return m;
    case NoiseKind::OtherModel:
      // The second value is used only when the device itself has the first, so the result always
      // differs from nModel.
      m[sysex::OFS_MODEL] = nModel == 0x6B ? 0x6C : 0x6B;  // a model no host accepts
      return m;
    case NoiseKind::Truncated:
      m.pop_back();
      return m;
    case NoiseKind::Oversized: {
      Bytes big(9000, 0x00);
      sysex::BuildVendorCommand(big, nModel, 0x7E);
      // The position where a short command would end gets a plain data byte and the end mark moves
      // to the last of the 9000 bytes, so the message does not stop early.
      big[sysex::SHORT_COMMAND_SIZE - 1] = 0x00;
      big.back() = sysex::END;
      return big;
    }
  }
  return m;
}

CSimulatedDevice::CSimulatedDevice(SimDeviceConfig config)
    : m_nModel(config.nModel),
      m_bUpdateMode(config.bUpdateMode),
      m_timing(config.timing),
      m_rejectForm(config.blockRejectForm) {
  // The flash must be filled before the thread starts, because from then on the thread may touch
  // any member.
  m_flash.LoadFactoryContents(config.areaTags);
  m_thread = std::thread(&CSimulatedDevice::ThreadProc, this);
}

CSimulatedDevice::~CSimulatedDevice() {
  {
    // Setting the flag under the lock keeps the thread from missing it between its loop test and
    // its wait. The join then waits for a send in progress; whatever is still queued is not sent.
    // This must not run on the device's own thread, which cannot join itself.
    std::lock_guard lock(m_mutex);
    m_bStop = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void CSimulatedDevice::SetLink(HostTransport* pLink) {
  std::lock_guard lock(m_linkMutex);
  m_pLink = pLink;
}

void CSimulatedDevice::SetTraceSink(std::function<void(const TraceRecord&)> sink) {
  std::lock_guard lock(m_linkMutex);
  m_traceSink = std::move(sink);
}

// Record, count and queue entry are made under one lock, so the trace order of incoming messages
// equals the order in which they are processed. A message counts as received even if it is later
// lost by a fault or arrives after a vanish.
void CSimulatedDevice::HostMessage(std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(m_mutex);
    m_trace.push_back({TraceDirection::ToDevice, TraceForm::Sysex, Clock::now(), Bytes(bytes.begin(), bytes.end())});
    ++m_nReceived;
    m_inbox.emplace_back(bytes.begin(), bytes.end());
  }
  m_wake.notify_all();
  m_changed.notify_all();
}

// ---- the device's thread ----

void CSimulatedDevice::ThreadProc() {
  const auto later = [](const Outgoing& a, const Outgoing& b) { return OutgoingLater(a, b); };
  std::unique_lock lock(m_mutex);
  while (!m_bStop) {
    // One time value serves the whole pass: it decides what is due and is the base from which the
    // handlers compute their answer times.
    const Clock::time_point now = Clock::now();
    // What is due goes out first, so an answer leaves before the next command is looked at.
    if (!m_outbox.empty() && m_outbox.front().at <= now && m_linkFreeAt <= now) {
      // pop_heap moves the earliest item to the back, where it can be taken out. It must use the
      // same ordering as Schedule, or the heap falls apart.
      std::pop_heap(m_outbox.begin(), m_outbox.end(), later);
      Outgoing item = std::move(m_outbox.back());
      m_outbox.pop_back();
      // Runs while the lock is still held and before the trace entry is made, because a failed
      // write replaces the bytes about to be recorded and sent.
      if (item.bProgram) FinishProgramming(item);
      // The item has already left the outbox, so without this flag WaitUntilIdle could report idle
      // while the message is still being sent.
      m_bWorking = true;
      // Recorded before it goes out, so that the trace keeps the order in which the host saw it;
      // taken out again if the link could not send it. Only this thread removes records.
      const std::size_t nIndex = m_trace.size();
      if (!item.bDisconnect) m_trace.push_back({TraceDirection::FromDevice, item.form, now, item.bytes});
      // Length over rate gives the time the link stays occupied: 100 bytes at 3125 bytes per
      // second take 32000 microseconds. The product is formed in 64 bits because 9000 bytes times
      // a million already exceeds 32 bits. A rate of zero means no limit and avoids the division.
      if (m_timing.nLinkBytesPerSecond != 0)
        m_linkFreeAt = now + std::chrono::microseconds(std::uint64_t{item.bytes.size()} * 1000000u /
                                                       m_timing.nLinkBytesPerSecond);
      // The link is called without m_mutex, so it may call HostMessage or the accessors straight
      // back. Code that took m_linkMutex while holding m_mutex would reverse the order used by
      // such callbacks and could deadlock.
      lock.unlock();
      bool bSent = false;
      {
        std::lock_guard linkLock(m_linkMutex);
        if (m_pLink != nullptr) {
          if (item.bDisconnect) {
            m_pLink->Disconnect(item.disconnect);
          } else if (item.form == TraceForm::Sysex) {
            bSent = m_pLink->SendToHost(item.bytes);
          } else if (item.form == TraceForm::Incomplete) {
            bSent = m_pLink->SendIncompleteToHost(item.bytes);
          } else {
            // Packs up to three bytes with the first one lowest: 90 3C 64 becomes 0x643C90.
            std::uint32_t nShort = 0;
            for (std::size_t i = 0; i < item.bytes.size() && i < 3; ++i)
              nShort |= static_cast<std::uint32_t>(item.bytes[i]) << (8 * i);
            bSent = m_pLink->SendShortToHost(nShort);
          }
        }
        if (bSent && m_traceSink) m_traceSink({TraceDirection::FromDevice, item.form, now, item.bytes});
      }
      lock.lock();
      // A disconnect leaves bSent false and has no trace record, so it is neither counted nor
      // erased. The record is removed by index, not from the end, because host messages may have
      // been appended while the lock was free.
      if (bSent)
        ++m_nSent;
      else if (!item.bDisconnect)
        m_trace.erase(m_trace.begin() + static_cast<std::ptrdiff_t>(nIndex));
      m_bWorking = false;
      m_changed.notify_all();
      continue;
    }
    // A busy device leaves its input queued, while answers that fall due in the meantime still go
    // out through the branch above.
    if (!m_inbox.empty() && now >= m_busyUntil) {
      Bytes m = std::move(m_inbox.front());
      m_inbox.pop_front();
      m_bWorking = true;
      // The sink runs before Process and without m_mutex, so it can set a fault that already
      // applies to this very message. It is given the time of processing, whereas the stored trace
      // holds the time of arrival.
      lock.unlock();
      {
        std::lock_guard linkLock(m_linkMutex);
        if (m_traceSink) m_traceSink({TraceDirection::ToDevice, TraceForm::Sysex, now, m});
      }
      lock.lock();
      Process(m, now);
      m_bWorking = false;
      m_changed.notify_all();
      continue;
    }
    // Finds the next moment at which either branch could run, with max() meaning there is none. If
    // input waits for a device busy until 12 ms and the first answer is due at 10 ms on a link
    // free at 14 ms, the thread wakes at 12 ms. New work wakes it sooner, and an early wake is
    // harmless because the loop tests everything again.
    Clock::time_point wakeAt = Clock::time_point::max();
    if (!m_inbox.empty()) wakeAt = m_busyUntil;
    if (!m_outbox.empty()) wakeAt = std::min(wakeAt, std::max(m_outbox.front().at, m_linkFreeAt));
    if (wakeAt == Clock::time_point::max())
      m_wake.wait(lock);
    else
      m_wake.wait_until(lock, wakeAt);
  }
}

// The caller must hold m_mutex. The number given here replaces whatever the caller put in nSeq and
// keeps items with the same due time in the order they were scheduled.
void CSimulatedDevice::Schedule(Outgoing item) {
  item.nSeq = m_nNextSeq++;
  m_outbox.push_back(std::move(item));
  std::push_heap(m_outbox.begin(), m_outbox.end(),
                 [](const Outgoing& a, const Outgoing& b) { return OutgoingLater(a, b); });
  m_wake.notify_all();
}

// The faults apply in a fixed order: in-order delay, silence, drop, repeat, hold, lateness,
// duplicate. An answer that stops at one of them does not use up the counts of those after it.
// Where a counter is tested against zero, a positive value counts down and a negative one lasts
// until it is changed.
void CSimulatedDevice::Answer(Bytes bytes, Clock::time_point now, Clock::duration busy, Clock::duration extraDelay) {
  // The device is busy with this command until its answer is due; an in-order delay keeps it busy
  // longer, and an answer is never due before one that came before it.
  if (m_nInOrderDelays != 0 && !m_bSilent && !m_bVanished) {
    if (m_nInOrderDelays > 0) --m_nInOrderDelays;
    busy += m_inOrderDelay;
  }
  // The maximum matters for commands with several replies. With a single in-order delay of 10 ms
  // and a read in two replies, the first is due at now + 10 ms; the second has no delay of its own
  // and is lifted to the same moment, where nSeq keeps it behind the first.
  const Clock::time_point due = std::max(now + busy, m_busyUntil);
  m_busyUntil = due;
  // Comes after m_busyUntil is set, so a silent device still spends its working time on the
  // command.
  if (m_bSilent || m_bVanished) return;
  // Counts the answer even if it is dropped next, so a later reply of the same command is not
  // mistaken for the first.
  const bool bFirst = m_nAnswersThisCommand++ == 0;
  // Returning here leaves m_lastAnswer alone: a dropped answer never becomes the "previous" one
  // that a repeat sends.
  if (m_nDropAnswers > 0) {
    --m_nDropAnswers;
    return;
  }
  // Counted per command, taken at its first answer: a read in several replies is one command.
  if (bFirst && !m_bRepeatThisCommand && m_nRepeatPrevious != 0) {
    m_bRepeatThisCommand = true;
    if (m_nRepeatPrevious > 0) --m_nRepeatPrevious;
  }
  if (m_bRepeatThisCommand) {
    // This command's answers are lost; the previous answer goes again in the first one's place.
    if (!bFirst || m_lastAnswer.empty()) return;
    // m_lastAnswer is not changed on this path, so several repeats in a row all send the same
    // older answer.
    bytes = m_lastAnswer;
  } else {
    m_lastAnswer = bytes;
  }
  // Decided at the first answer and kept for the whole command, so all replies of a long read are
  // held together for a single count.
  if (bFirst && !m_bHoldThisCommand && m_nHoldCommands != 0) {
    m_bHoldThisCommand = true;
    if (m_nHoldCommands > 0) --m_nHoldCommands;
  }
  if (m_bHoldThisCommand) {
    // Held answers skip the lateness and duplicate steps, both now and when they are released.
    m_heldAnswers.push_back(std::move(bytes));
    return;
  }
  // The extra time goes into the send time only and not into m_busyUntil, so the device takes its
  // next command meanwhile and that answer may overtake this one.
  Clock::time_point at = due + extraDelay;
  if (m_nLateAnswers != 0) {
    if (m_nLateAnswers > 0) --m_nLateAnswers;
    at += m_lateDelay;
  }
  const bool bDuplicate = m_nDuplicates != 0;
  if (bDuplicate && m_nDuplicates > 0) --m_nDuplicates;
  // The copy has to be made before the original is moved into the queue. Even with a delay of zero
  // it goes second, because it gets the higher sequence number.
  Bytes copy = bDuplicate ? bytes : Bytes{};
  Schedule({at, 0, TraceForm::Sysex, std::move(bytes)});
  if (bDuplicate) Schedule({at + m_duplicateDelay, 0, TraceForm::Sysex, std::move(copy)});
}

// Schedules directly instead of through Answer, so the answer faults are not applied a second time
// and the busy time does not change. If the device has gone silent or vanished in the meantime,
// the held answers are discarded.
void CSimulatedDevice::ReleaseHeldAnswers(Clock::time_point now) {
  if (m_heldAnswers.empty()) return;
  // Due now, in the order they were held: they leave before the message just taken in is acted on.
  if (!m_bSilent && !m_bVanished)
    for (Bytes& bytes : m_heldAnswers) Schedule({now, 0, TraceForm::Sysex, std::move(bytes)});
  m_heldAnswers.clear();
}

// Returns true and fills the two outputs if an entry applies; otherwise they stay untouched. An
// entry for the exact address wins over a general one even if it was added later.
bool CSimulatedDevice::TakeLateAck(std::uint32_t nAddress, std::uint8_t& nStatus, Clock::duration& delay) {
  // One for this address first, then one for whichever block comes next.
  for (const bool bAtAddress : {true, false}) {
    for (auto it = m_lateAcks.begin(); it != m_lateAcks.end(); ++it) {
      if (it->bAtAddress != bAtAddress || (bAtAddress && it->nAddress != nAddress)) continue;
      nStatus = it->nStatus;
      delay = it->delay;
      // The values are copied out first because erasing invalidates the iterator, which is also
      // why the search ends here. A negative count is never lowered, so such an entry stays.
      if (it->nRemaining > 0 && --it->nRemaining == 0) m_lateAcks.erase(it);
      return true;
    }
  }
  return false;
}

// Queues the acknowledgement with the block attached, so that the flash changes only when the item
// is sent. With 3 ms per block, a delay of 50 ms and an idle device it is due at now + 53 ms. It
// bypasses Answer: the answer faults do not touch it, and the device is not kept busy while it
// waits.
void CSimulatedDevice::ProgramLater(std::uint32_t nAddress, Bytes data, Clock::time_point now, Clock::duration delay) {
  Bytes ack(sysex::STATUS_MESSAGE_SIZE);
  sysex::BuildBlockAcknowledgement(ack, m_nModel, simstatus::OK);
  Outgoing item{std::max(now + m_timing.programPerBlock, m_busyUntil) + delay, 0, TraceForm::Sysex, std::move(ack)};
  item.bProgram = true;
  item.nProgramAddress = nAddress;
  item.programData = std::move(data);
  if (m_bSilent) return FinishProgramming(item);  // written all the same, acknowledged never
  if (m_bVanished) return;
  Schedule(std::move(item));
}

// Called with m_mutex held, either when the item falls due or at once for a silent device. The
// block counts as accepted from this moment, not from its receipt. On failure the prepared
// acknowledgement is replaced by an error status, so the host is not told that the write
// succeeded.
void CSimulatedDevice::FinishProgramming(Outgoing& item) {
  item.bProgram = false;
  if (m_flash.Program(item.nProgramAddress, item.programData) == CFlashModel::Result::Ok) {
    ++m_nAcceptedBlocks;
    m_acceptedAddresses.push_back(item.nProgramAddress);
    return;
  }
  item.bytes.assign(sysex::STATUS_MESSAGE_SIZE, 0);
  sysex::BuildStatusMessage(item.bytes, m_nModel, simstatus::PROGRAM_FAILED);
}

void CSimulatedDevice::AnswerStatus(std::uint8_t nCode, Clock::time_point now, Clock::duration busy) {
  Bytes m(sysex::STATUS_MESSAGE_SIZE);
  sysex::BuildStatusMessage(m, m_nModel, nCode);
  Answer(std::move(m), now, busy);
}

// Uses the first entry with this key, so entries for one key are consumed in the order they were
// added: one use of 0x11 followed by one of 0x12 answers two commands with 0x11 and then 0x12. An
// entry with a negative count hides those behind it. nStatus is written only on success.
bool CSimulatedDevice::TakeScripted(std::vector<Scripted>& list, std::uint32_t nKey, std::uint8_t& nStatus) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->nKey != nKey) continue;
    nStatus = it->nStatus;
    if (it->nRemaining > 0 && --it->nRemaining == 0) list.erase(it);
    return true;
  }
  return false;
}

// The caller must hold m_mutex. Clearing the outbox also discards blocks that were waiting to be
// written by ProgramLater. A second call does nothing, so only one disconnect is scheduled, and
// nothing here sets m_bVanished back.
void CSimulatedDevice::StartVanishing(DisconnectKind kind, Clock::time_point now) {
  if (m_bVanished) return;
  m_bVanished = true;
  // Whatever was still to be answered is lost with the device; the disconnect itself goes first.
  m_outbox.clear();
  m_heldAnswers.clear();
  Outgoing item{now, 0, TraceForm::Sysex, {}};
  item.bDisconnect = true;
  item.disconnect = kind;
  Schedule(std::move(item));
}

void CSimulatedDevice::Process(const Bytes& m, Clock::time_point now) {
  // Tested before anything else, so a lost message does not release held answers either.
  if (m_nLoseMessages > 0) {
    --m_nLoseMessages;  // lost on the way: as if it never came
    return;
  }
  // Answers held back go out as this message is taken in, before it is acted on.
  ReleaseHeldAnswers(now);
  // These three belong to a single command. Left over from the previous one, they would stop
  // Answer from recognising a first reply, or would hold or repeat answers that were not meant to
  // be.
  m_nAnswersThisCommand = 0;
  m_bHoldThisCommand = false;
  m_bRepeatThisCommand = false;
  const HostMessageKind kind = ClassifyHostMessage(m);
  // The host's answers to the device's own requests are recorded even after the device vanished.
  if (kind == HostMessageKind::IdentityReply) return RecordHostAnswer(m, true);
  // Recorded before the framing test below, so a malformed host answer still appears in the
  // record, marked as not valid.
  if (kind == HostMessageKind::Status) return RecordHostAnswer(m, false);
  if (m_bVanished || !IsFramedSysex(m)) return;
  if (kind == HostMessageKind::IdentityRequest) {
    // An identity request of the wrong length gets no answer at all, unlike vendor commands, which
    // report a bad length.
    if (m.size() != sysex::IDENTITY_REQUEST_SIZE) return;
    Bytes reply(sysex::IDENTITY_REPLY_SIZE);
    sysex::BuildDeviceIdentityReply(reply, m_nModel);
    return Answer(std::move(reply), now);
  }
  if (kind == HostMessageKind::Other) return;
  // Vendor messages for another model are not for this device.
  if (m[sysex::OFS_MODEL] != m_nModel) return;
  ProcessVendor(m, now);
}

// Pairs the answer with the oldest open request of its sort, because a status reply does not say
// which command it answers. With 0x01, identity and 0x05 open, two status replies settle 0x01 and
// then 0x05, and identity stays open. An answer without a match is kept as unsolicited.
void CSimulatedDevice::RecordHostAnswer(const Bytes& m, bool bIdentity) {
  HostAnswer answer;
  answer.bytes = m;
  for (auto it = m_pendingRequests.begin(); it != m_pendingRequests.end(); ++it) {
    if ((*it == DeviceRequest::Identity) != bIdentity) continue;
    answer.request = *it;
    answer.bSolicited = true;
    m_pendingRequests.erase(it);
    break;
  }
  if (bIdentity) {
    // The exact size is tested first, and the short-circuit keeps the fixed offsets after it from
    // being read in a shorter message.
    answer.bValid = m.size() == sysex::IDENTITY_REPLY_SIZE && m[sysex::ID_OFS_MANUFACTURER] == sysex::MANUFACTURER &&
                    std::equal(std::begin(HOST_REVISION), std::end(HOST_REVISION), m.begin() + ID_OFS_REVISION) &&
                    m.back() == sysex::END;
  } else {
    // Compared with the model at the time of processing, so a SetModel between request and reply
    // affects the result.
    answer.bValid = m.size() == sysex::STATUS_MESSAGE_SIZE && m[sysex::OFS_MODEL] == m_nModel &&
                    m[sysex::OFS_STATUS_CODE] == sysex::STATUS_OK && m.back() == sysex::END;
  }
  m_hostAnswers.push_back(std::move(answer));
}

void CSimulatedDevice::ProcessVendor(const Bytes& m, Clock::time_point now) {
  // Present in every message that gets here: classification returns Other, which Process drops,
  // when a vendor message does not reach its command byte.
  const std::uint8_t nCommand = m[sysex::OFS_COMMAND];
  switch (nCommand) {
    case sysex::CMD_START_UPDATE:
    case sysex::CMD_FINISH_UPDATE: {
      if (m.size() != sysex::SHORT_COMMAND_SIZE) return AnswerStatus(simstatus::BAD_MESSAGE, now);
      if (!m_bUpdateMode) return AnswerStatus(simstatus::NOT_UPDATE_MODE, now);
      std::uint8_t nStatus = 0;
      // A scripted status replaces the whole effect of the command: a scripted start opens no
      // session, and a scripted finish leaves an open one open.
      if (TakeScripted(m_scriptedStatus, nCommand, nStatus)) return AnswerStatus(nStatus, now);
      if (nCommand == sysex::CMD_START_UPDATE) {
        // A start inside an open session is simply accepted again; nothing is reset.
        m_bSession = true;
        return AnswerStatus(simstatus::OK, now);
      }
      // Finishing closes the session, so a second finish without a new start is refused.
      if (!m_bSession) return AnswerStatus(simstatus::NO_SESSION, now);
      m_bSession = false;
      return AnswerStatus(simstatus::OK, now);
    }
    case sysex::CMD_WRITE_BLOCK:
      return ProcessWriteBlock(m, now);
    case sysex::CMD_ERASE_RANGE:
      return ProcessEraseRange(m, now);
    case sysex::CMD_READ_MEMORY:
      return ProcessReadMemory(m, now);
    default: {
      // Unknown commands are not answered, unless a test scripted an answer for them.
      std::uint8_t nStatus = 0;
      if (TakeScripted(m_scriptedStatus, nCommand, nStatus)) AnswerStatus(nStatus, now);
      return;
    }
  }
}

// The checks run from the message layout through mode, scripts and session to the CRC and the
// flash, and the first that fails decides the code. Nothing is written before all of them have
// passed.
void CSimulatedDevice::ProcessWriteBlock(const Bytes& m, Clock::time_point now) {
  // Both forms go through Answer, so rejections are delayed, dropped or repeated like other
  // answers.
  auto reject = [&](std::uint8_t nCode) {
    if (m_rejectForm == BlockRejectForm::Status) return AnswerStatus(nCode, now);
    Bytes ack(sysex::STATUS_MESSAGE_SIZE);
    sysex::BuildBlockAcknowledgement(ack, m_nModel, nCode);
    Answer(std::move(ack), now);
  };
  if (m.size() < sysex::WB_OVERHEAD) return reject(simstatus::BAD_MESSAGE);
  const std::uint32_t nAddress = Get7x5(m.data() + sysex::WB_OFS_ADDRESS);
  // Noted before the remaining checks, so rejected blocks and the one that triggers a vanish are
  // listed too, and a block sent twice appears twice.
  m_writeAddresses.push_back(nAddress);
  // The accepted count runs from construction, not from the call that set the limit: a limit of 3
  // set after five accepted blocks takes effect at the next WriteBlock, and a limit of 0 at the
  // very first. A negative limit turns this off.
  if (m_nVanishAfterBlocks >= 0 && m_nAcceptedBlocks >= m_nVanishAfterBlocks) return StartVanishing(m_vanishKind, now);
  std::uint8_t nUnused = 0;
  // Has to come before the first check below that can reject, so that the repeat replaces this
  // block's answer whatever it turns out to be.
  if (TakeScripted(m_repeatPreviousAt, nAddress, nUnused)) m_bRepeatThisCommand = true;
  const int nLength = static_cast<int>(Get7x2(m.data() + sysex::WB_OFS_LENGTH));
  const int nPacked = PackedLength(nLength);
  // The size must be exactly what the length field implies. This has to be settled before the
  // unpacking, which reads nPacked bytes from the message.
  if (m.size() != static_cast<std::size_t>(nPacked) + sysex::WB_OVERHEAD) return reject(simstatus::BAD_MESSAGE);
  if (!m_bUpdateMode) return reject(simstatus::NOT_UPDATE_MODE);
  std::uint8_t nStatus = 0;
  // A status scripted for the command goes before one for the address and returns at once, so the
  // address entry keeps its count for a later block. Both apply even without a session.
  if (TakeScripted(m_scriptedStatus, sysex::CMD_WRITE_BLOCK, nStatus)) return reject(nStatus);
  if (TakeScripted(m_failBlocks, nAddress, nStatus)) return reject(nStatus);
  if (!m_bSession) return reject(simstatus::NO_SESSION);
  Bytes data(static_cast<std::size_t>(nLength));
  Unpack7(data.data(), m.data() + sysex::WB_OFS_DATA, nPacked);
  // The CRC covers the unpacked data, not the 7-bit form on the wire, and is stored right after
  // the packed bytes.
  if (Crc32(data.data(), static_cast<std::uint32_t>(nLength)) != Get7x5(m.data() + sysex::WB_OFS_DATA + nPacked))
    return reject(simstatus::CRC_ERROR);
  Clock::duration lateAckDelay{};
  // The range is tested first so that a block that could not be written anyway does not use up a
  // scripted late acknowledgement.
  if (CFlashModel::InRange(nAddress, data.size()) && TakeLateAck(nAddress, nStatus, lateAckDelay)) {
    // An error at once, and later the block written and acknowledged after all.
    AnswerStatus(nStatus, now);
    // Follows the error status on purpose: that call may push m_busyUntil forward, and the due
    // time computed here starts from it.
    return ProgramLater(nAddress, std::move(data), now, lateAckDelay);
  }
  switch (m_flash.Program(nAddress, data)) {
    case CFlashModel::Result::OutOfRange:
      return reject(simstatus::OUT_OF_RANGE);
    case CFlashModel::Result::NotErased:
      return reject(simstatus::PROGRAM_FAILED);
    case CFlashModel::Result::Ok:
      break;
  }
  // Counts blocks that were written, even if a fault then keeps their acknowledgement from the
  // host.
  ++m_nAcceptedBlocks;
  m_acceptedAddresses.push_back(nAddress);
  Bytes ack(sysex::STATUS_MESSAGE_SIZE);
  sysex::BuildBlockAcknowledgement(ack, m_nModel, simstatus::OK);
  // The flash already holds the data at this point; only the acknowledgement waits for the
  // programming time, so a direct flash read can see the block before the host hears of it.
  Answer(std::move(ack), now, m_timing.programPerBlock);
}

void CSimulatedDevice::ProcessEraseRange(const Bytes& m, Clock::time_point now) {
  if (m.size() != sysex::ERASE_RANGE_SIZE) return AnswerStatus(simstatus::BAD_MESSAGE, now);
  if (!m_bUpdateMode) return AnswerStatus(simstatus::NOT_UPDATE_MODE, now);
  std::uint8_t nStatus = 0;
  if (TakeScripted(m_scriptedStatus, sysex::CMD_ERASE_RANGE, nStatus)) return AnswerStatus(nStatus, now);
  if (!m_bSession) return AnswerStatus(simstatus::NO_SESSION, now);
  const std::uint32_t nAddress = Get7x5(m.data() + sysex::ER_OFS_ADDRESS);
  const std::uint32_t nSize = Get7x5(m.data() + sysex::ER_OFS_SIZE);
  // The erase takes effect at once and is noted only if it succeeded; the time it should take
  // appears as the delay of the answer.
  if (m_flash.Erase(nAddress, nSize) != CFlashModel::Result::Ok) return AnswerStatus(simstatus::OUT_OF_RANGE, now);
  m_eraseRanges.emplace_back(nAddress, nSize);
  // Rounds up to whole sectors: with 4096-byte sectors, 4096 bytes count as one and 4097 as two.
  // The 64-bit sum cannot wrap for sizes close to the 32-bit limit.
  const auto nSectors = (std::uint64_t{nSize} + ERASE_SECTOR_SIZE - 1) / ERASE_SECTOR_SIZE;
  AnswerStatus(simstatus::OK, now, m_timing.erasePerSector * static_cast<std::int64_t>(nSectors));
}

// Reading needs neither update mode nor an open session, unlike erasing and writing.
void CSimulatedDevice::ProcessReadMemory(const Bytes& m, Clock::time_point now) {
  if (m.size() != sysex::READ_MEMORY_SIZE || m[sysex::RM_OFS_SUBCODE] != sysex::READ_SUBCODE_FLASH)
    return AnswerStatus(simstatus::BAD_MESSAGE, now);
  std::uint8_t nStatus = 0;
  if (TakeScripted(m_scriptedStatus, sysex::CMD_READ_MEMORY, nStatus)) return AnswerStatus(nStatus, now);
  const std::uint32_t nAddress = Get7x5(m.data() + sysex::RM_OFS_ADDRESS);
  const std::uint32_t nLength = Get7x5(m.data() + sysex::RM_OFS_LENGTH);
  // Only reads over the limit use up the count. The default limit is the largest 32-bit value,
  // which no length can exceed.
  if (nLength > m_nReadLimit && m_nLimitedReads != 0) {
    if (m_nLimitedReads > 0) --m_nLimitedReads;
    if (m_readLimitForm == ReadLimitForm::Refuse) return AnswerStatus(simstatus::READ_TOO_LONG, now);
    return;  // ignored: no answer at all
  }
  if (!CFlashModel::InRange(nAddress, nLength)) return AnswerStatus(simstatus::OUT_OF_RANGE, now);
  // A read of up to one block comes in one reply; a longer one in replies of a block each, the
  // last one shorter, in address order.
  std::uint32_t nOffset = 0;
  // A read of 5000 bytes goes out as 2048, 2048 and 904. Because the test is at the end, a zero
  // length that passes the range check still gets one empty reply.
  do {
    const std::uint32_t nPart = std::min(nLength - nOffset, READ_REPLY_MAX);
    Bytes data(nPart);
    m_flash.Read(nAddress + nOffset, data);
    Bytes reply(static_cast<std::size_t>(PackedLength(static_cast<int>(nPart))) + sysex::RR_OVERHEAD);
    sysex::BuildReadMemoryReply(reply, m_nModel, data.data(), static_cast<int>(nPart));
    // Counted per reply, not per command, so one long read can use up several. The count drops
    // even if Answer then loses the reply.
    if (m_nCorruptReads > 0) {
      --m_nCorruptReads;
      // The lowest CRC group, changed within 7 bits so the message stays valid System Exclusive.
      reply[reply.size() - 6] ^= 0x01;
    }
    // With one late reply set, only the first part of a long read is delayed, and its other parts
    // can reach the host before it.
    Clock::duration late{};
    if (m_nLateReads != 0) {
      if (m_nLateReads > 0) --m_nLateReads;
      late = m_lateReadDelay;
    }
    Answer(std::move(reply), now, {}, late);
    nOffset += nPart;
  } while (nOffset < nLength);
}

// ---- configuration and faults ----

void CSimulatedDevice::SetUpdateMode(bool bOn) {
  // Leaves an open session open: turning the mode off and on again lets the update continue
  // without a new start.
  std::lock_guard lock(m_mutex);
  m_bUpdateMode = bOn;
}

void CSimulatedDevice::SetModel(std::uint8_t nModel) {
  // Messages still in the inbox are compared with the new model, while answers already scheduled
  // keep the old one in their bytes.
  std::lock_guard lock(m_mutex);
  m_nModel = nModel;
}

std::uint8_t CSimulatedDevice::Model() const {
  std::lock_guard lock(m_mutex);
  return m_nModel;
}

void CSimulatedDevice::SetTimingModel(SimTimingModel timing) {
  // Due times already computed stay as they are; the new values count from the next command or
  // send.
  std::lock_guard lock(m_mutex);
  m_timing = timing;
}

void CSimulatedDevice::SetBlockRejectForm(BlockRejectForm form) {
  std::lock_guard lock(m_mutex);
  m_rejectForm = form;
}

void CSimulatedDevice::SetSilent(bool bSilent) {
  // Affects answers not yet formed. Those already scheduled still go, but held ones are discarded
  // if the device is silent when the next message is taken in.
  std::lock_guard lock(m_mutex);
  m_bSilent = bSilent;
}

void CSimulatedDevice::DropAnswers(int nCount) {
  // Sets the count instead of adding to it, as the other counted faults do; a second call replaces
  // what was left of the first.
  std::lock_guard lock(m_mutex);
  m_nDropAnswers = nCount;
}

void CSimulatedDevice::AnswerLate(Clock::duration delay, int nCount) {
  std::lock_guard lock(m_mutex);
  m_lateDelay = delay;
  m_nLateAnswers = nCount;
}

void CSimulatedDevice::DelayAnswersInOrder(Clock::duration delay, int nCount) {
  std::lock_guard lock(m_mutex);
  m_inOrderDelay = delay;
  m_nInOrderDelays = nCount;
}

void CSimulatedDevice::FailBlock(std::uint32_t nAddress, std::uint8_t nStatus, int nTimes) {
  // Adds an entry beside the existing ones, so two calls for one address are used up one after the
  // other.
  std::lock_guard lock(m_mutex);
  m_failBlocks.push_back({nAddress, nStatus, nTimes});
}

void CSimulatedDevice::AnswerWithStatus(std::uint8_t nCommand, std::uint8_t nStatus, int nTimes) {
  std::lock_guard lock(m_mutex);
  m_scriptedStatus.push_back({nCommand, nStatus, nTimes});
}

void CSimulatedDevice::CorruptReadReplies(int nCount) {
  std::lock_guard lock(m_mutex);
  m_nCorruptReads = nCount;
}

void CSimulatedDevice::VanishAfterBlocks(int nBlocks, DisconnectKind kind) {
  std::lock_guard lock(m_mutex);
  m_nVanishAfterBlocks = nBlocks;
  m_vanishKind = kind;
}

void CSimulatedDevice::Vanish(DisconnectKind kind) {
  std::lock_guard lock(m_mutex);
  StartVanishing(kind, Clock::now());
}

void CSimulatedDevice::DuplicateAnswers(Clock::duration delay, int nCount) {
  std::lock_guard lock(m_mutex);
  m_duplicateDelay = delay;
  m_nDuplicates = nCount;
}

void CSimulatedDevice::ErrorThenLateAcknowledge(std::uint8_t nStatus, Clock::duration delay, int nTimes) {
  std::lock_guard lock(m_mutex);
  // The address is only a placeholder: with bAtAddress false it is never compared.
  m_lateAcks.push_back({false, 0, nStatus, delay, nTimes});
}

void CSimulatedDevice::ErrorThenLateAcknowledgeAt(std::uint32_t nAddress, std::uint8_t nStatus, Clock::duration delay,
                                                  int nTimes) {
  std::lock_guard lock(m_mutex);
  m_lateAcks.push_back({true, nAddress, nStatus, delay, nTimes});
}

void CSimulatedDevice::AnswerAfterNextMessage(int nCount) {
  std::lock_guard lock(m_mutex);
  m_nHoldCommands = nCount;
}

void CSimulatedDevice::LateReadReplies(Clock::duration delay, int nCount) {
  std::lock_guard lock(m_mutex);
  m_lateReadDelay = delay;
  m_nLateReads = nCount;
}

void CSimulatedDevice::LimitReads(std::uint32_t nMaxLength, ReadLimitForm form, int nTimes) {
  std::lock_guard lock(m_mutex);
  m_nReadLimit = nMaxLength;
  m_readLimitForm = form;
  m_nLimitedReads = nTimes;
}

void CSimulatedDevice::RepeatPreviousAnswerInstead(int nCount) {
  std::lock_guard lock(m_mutex);
  m_nRepeatPrevious = nCount;
}

void CSimulatedDevice::RepeatPreviousAnswerInsteadAt(std::uint32_t nAddress, int nTimes) {
  std::lock_guard lock(m_mutex);
  m_repeatPreviousAt.push_back({nAddress, 0, nTimes});
}

void CSimulatedDevice::LoseNextMessages(int nCount) {
  // Counted when messages are processed, not when they arrive, so those already waiting in the
  // inbox are lost first.
  std::lock_guard lock(m_mutex);
  m_nLoseMessages = nCount;
}

void CSimulatedDevice::ClearFaults() {
  // The delays need no reset, since they have no effect while their counts are zero. Update mode,
  // model, timing and reject form are configuration and stay as set.
  std::lock_guard lock(m_mutex);
  m_nLoseMessages = 0;
  m_bSilent = false;
  m_nDropAnswers = 0;
  m_nLateAnswers = 0;
  m_nInOrderDelays = 0;
  m_failBlocks.clear();
  m_scriptedStatus.clear();
  m_nCorruptReads = 0;
  m_nVanishAfterBlocks = -1;
  m_nDuplicates = 0;
  m_lateAcks.clear();
  m_nHoldCommands = 0;
  m_nLateReads = 0;
  m_nReadLimit = NO_READ_LIMIT;
  m_nLimitedReads = 0;
  m_nRepeatPrevious = 0;
  m_repeatPreviousAt.clear();
}

// ---- the device's own messages ----

void CSimulatedDevice::SendIdentityRequest() {
  std::lock_guard lock(m_mutex);
  // Entered under the same lock as the send, so the host's reply cannot be processed before the
  // request it answers is on the list.
  m_pendingRequests.push_back(DeviceRequest::Identity);
  Schedule({Clock::now(), 0, TraceForm::Sysex, Bytes(std::begin(g_IdentityRequest), std::end(g_IdentityRequest))});
}

void CSimulatedDevice::SendDeviceCommand(std::uint8_t nCommand) {
  std::lock_guard lock(m_mutex);
  // Only these commands are entered as open requests; any other is sent too, but a status that
  // follows it is not credited to it.
  if (nCommand == sysex::CMD_START_UPDATE || nCommand == sysex::CMD_FINISH_UPDATE || nCommand == sysex::CMD_DEVICE_05)
    m_pendingRequests.push_back(static_cast<DeviceRequest>(nCommand));
  Bytes m(sysex::SHORT_COMMAND_SIZE);
  sysex::BuildVendorCommand(m, m_nModel, nCommand);
  Schedule({Clock::now(), 0, TraceForm::Sysex, std::move(m)});
}

void CSimulatedDevice::SendNoise(NoiseKind kind) {
  std::lock_guard lock(m_mutex);
  // The form selects the link call used for sending: short messages are packed into one integer,
  // and a truncated one goes out as incomplete.
  TraceForm form = TraceForm::Sysex;
  if (kind == NoiseKind::ShortMessage) form = TraceForm::Short;
  if (kind == NoiseKind::Truncated) form = TraceForm::Incomplete;
  Schedule({Clock::now(), 0, form, MakeNoiseMessage(kind, m_nModel)});
}

void CSimulatedDevice::SendRaw(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  Schedule({Clock::now(), 0, TraceForm::Sysex, std::move(bytes)});
}

void CSimulatedDevice::SendBurst(int nCount, const std::vector<std::uint8_t>& message) {
  std::lock_guard lock(m_mutex);
  // One time for all copies, under one lock: they are due together, leave in sequence order, and
  // no other message can be scheduled between them. A count of zero or less sends nothing.
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < nCount; ++i) Schedule({now, 0, TraceForm::Sysex, message});
}

// ---- recording ----

std::vector<TraceRecord> CSimulatedDevice::Trace() const {
  std::lock_guard lock(m_mutex);
  return m_trace;
}

std::vector<std::vector<std::uint8_t>> CSimulatedDevice::Received() const {
  std::lock_guard lock(m_mutex);
  std::vector<Bytes> out;
  for (const TraceRecord& r : m_trace)
    if (r.direction == TraceDirection::ToDevice) out.push_back(r.bytes);
  return out;
}

std::vector<std::vector<std::uint8_t>> CSimulatedDevice::Sent() const {
  // Built from the trace, so it can briefly include a message that is still being sent and is
  // removed again if the link refuses it. SentCount rises only after the link has accepted a
  // message.
  std::lock_guard lock(m_mutex);
  std::vector<Bytes> out;
  for (const TraceRecord& r : m_trace)
    if (r.direction == TraceDirection::FromDevice) out.push_back(r.bytes);
  return out;
}

std::vector<HostMessageKind> CSimulatedDevice::ReceivedKinds() const {
  std::lock_guard lock(m_mutex);
  std::vector<HostMessageKind> out;
  for (const TraceRecord& r : m_trace)
    if (r.direction == TraceDirection::ToDevice) out.push_back(ClassifyHostMessage(r.bytes));
  return out;
}

std::vector<std::uint32_t> CSimulatedDevice::WriteBlockAddresses() const {
  std::lock_guard lock(m_mutex);
  return m_writeAddresses;
}

std::vector<std::uint32_t> CSimulatedDevice::AcceptedBlockAddresses() const {
  std::lock_guard lock(m_mutex);
  return m_acceptedAddresses;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> CSimulatedDevice::EraseRanges() const {
  std::lock_guard lock(m_mutex);
  return m_eraseRanges;
}

std::vector<HostAnswer> CSimulatedDevice::HostAnswers() const {
  std::lock_guard lock(m_mutex);
  return m_hostAnswers;
}

std::size_t CSimulatedDevice::ReceivedCount() const {
  std::lock_guard lock(m_mutex);
  return m_nReceived;
}

std::size_t CSimulatedDevice::SentCount() const {
  std::lock_guard lock(m_mutex);
  return m_nSent;
}

bool CSimulatedDevice::InSession() const {
  std::lock_guard lock(m_mutex);
  return m_bSession;
}

bool CSimulatedDevice::Vanished() const {
  std::lock_guard lock(m_mutex);
  return m_bVanished;
}

bool CSimulatedDevice::WaitForReceived(std::size_t nCount, Clock::duration timeout) const {
  // The count is the total since construction and rises on arrival, so the message may not have
  // been acted on yet. To see its effects, wait with WaitUntilIdle.
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_nReceived >= nCount; });
}

bool CSimulatedDevice::WaitForSent(std::size_t nCount, Clock::duration timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_nSent >= nCount; });
}

bool CSimulatedDevice::WaitUntilIdle(Clock::duration timeout) const {
  // Late and delayed answers still in the outbox count as work, so the timeout must be longer than
  // their delays. Held answers do not count, since only another host message can release them.
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_inbox.empty() && m_outbox.empty() && !m_bWorking; });
}

std::vector<std::uint8_t> CSimulatedDevice::ReadFlash(std::uint32_t nAddress, std::uint32_t nLength) const {
  // The result is copied under the lock, so later writes to the flash do not change it.
  std::lock_guard lock(m_mutex);
  const auto bytes = m_flash.Bytes(nAddress, nLength);
  return Bytes(bytes.begin(), bytes.end());
}

std::string CSimulatedDevice::VersionTag(int nArea) const {
  std::lock_guard lock(m_mutex);
  return m_flash.VersionTag(nArea);
}

void CSimulatedDevice::WithFlash(const std::function<void(CFlashModel&)>& fn) {
  // The callback runs with m_mutex held, which stops message processing until it returns. It must
  // not call this object's locking methods, since the mutex is not recursive, nor keep the
  // reference for use after it returns.
  std::lock_guard lock(m_mutex);
  fn(m_flash);
}
