#include "update/UpdateSession.h"

#include "device/FlashMap.h"
#include "midi/ScanDevices.h"
#include "protocol/Codec.h"
#include "res/ImageDigests.h"
#include "platform/Sync.h"
#include "res/Resource.h"
#include "res/Strings.h"

namespace {
constexpr int IDENTITY_ATTEMPTS = 3;
}

CUpdateSession::CUpdateSession(MidiServices& midi, const ImageStore& images, const TimingTable& timing, int nInstance,
                               OperationView& view)
    : CDeviceLink(midi, timing), m_images(images), m_timing(timing), m_nInstance(nInstance), m_view(view) {}

CUpdateSession::~CUpdateSession() {
  Close();
  Join();
}

void CUpdateSession::StartReceiving() {
  m_bReceiving = 1;
  m_receiveThread = StartThread(ThreadPriority::AboveNormal, &CUpdateSession::ReceiveThreadProc, this);
}

// Tells every thread to end, in the documented order. The receive thread waiting in Peek and a
// worker in a pause are woken as well, so that both end promptly; Join waits for them.
void CUpdateSession::Close() {
  // The owner's thread and a worker that honours a stop may close at the same moment; the ports
  // are closed by one at a time.
  std::lock_guard lock(m_closeMutex);
  m_bReceiving = 0;
  m_closing.SetEvent();
  m_midiOut.Close();
  m_midiIn.Close();
  m_nReplyCode = REPLY_CANCELLED;
  m_replyLedger.Cancel();
  m_midiIn.WakeConsumer();
}

void CUpdateSession::Join() {
  if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
  if (m_receiveThread.joinable()) m_receiveThread.join();
}

DeviceDiscovery CUpdateSession::DiscoverDevice() const {
  DeviceDiscovery d;
  d.outputs = ListPortNames(m_services, false);
  d.inputs = ListPortNames(m_services, true);
  const DevicePair pair = FindDevicePair(d.outputs, d.inputs, m_nInstance);
  d.verdict = pair.verdict;
  d.nOut = pair.nOut;
  d.nIn = pair.nIn;
  return d;
}

int CUpdateSession::StartOperation(OperationKind kind, int nOut, int nIn) {
  // The running operation's report is left alone.
  if (m_bBusy == 1) return IDS_IN_PROGRESS;
  m_midiOut.Close();
  if (!m_midiOut.Open(nOut)) {
    RefuseStart(kind, IDS_CANT_OPEN_MIDIOUT);
    return IDS_CANT_OPEN_MIDIOUT;
  }
  m_midiIn.Close();
  // Both ports are opened afresh (the output just above), so a device that went away and came
  // back, found again by a rescan, is reached through new handles with nothing of its loss left.
  ClearDeviceLost();
  m_midiIn.m_nDeviceId = nIn;
  if (!m_midiIn.Open()) {
    RefuseStart(kind, IDS_CANT_OPEN_MIDIIN);
    return IDS_CANT_OPEN_MIDIIN;
  }
  m_view.OperationStarted(kind);
  m_bBusy = 1;
  m_replyLedger.Reset();  // a new account: nothing from before answers the first wait
  m_report.Begin(kind);
  Pause(m_timing.clickPause);
  StartWorker(kind == OperationKind::Update ? &CUpdateSession::UpdateThreadProc
                                            : &CUpdateSession::VersionCheckThreadProc);
  return 0;
}

void CUpdateSession::StartWorker(void (*pThreadProc)(CUpdateSession*)) {
  // The previous worker has called FinishOperation; at most a few of its last steps remain.
  if (m_worker.joinable()) m_worker.join();
  m_worker = std::thread([this, pThreadProc] {
    RememberPortNames();
    pThreadProc(this);
    // Whatever way the worker ended, its report is final now; an operation that did not complete
    // because the device went away says so, and where.
    const bool bLost = DeviceLost() && !IsClosing();
    m_report.Change([bLost](OperationReport& r) {
      if (bLost && !r.bCompleted) {
        r.bDeviceLost = true;
        r.lostPhase = r.phase;
      }
      r.bEnded = true;
      r.endedPhase = r.phase;
      r.phase = OperationPhase::Done;
    });
    OnOperationReported(m_report.Snapshot());
  });
}

void CUpdateSession::RefuseStart(OperationKind kind, int nStringId) {
  m_report.Begin(kind);
  ErrorBox(nStringId);
  m_report.Change([](OperationReport& r) {
    r.bEnded = true;
    r.endedPhase = r.phase;
    r.phase = OperationPhase::Done;
  });
  OnOperationReported(m_report.Snapshot());
}

void CUpdateSession::RequestStop() {
  // The flag first, then the phase: SetPhase changes the phase first, then reads the flag, so a
  // stop is never missed by both (the report's lock orders the two).
  m_bStopRequested = true;
  if (Report().phase != OperationPhase::Write) Close();
}

void CUpdateSession::SetPhase(OperationPhase phase) {
  m_report.Change([phase](OperationReport& r) { r.phase = phase; });
  if (phase != OperationPhase::Write && m_bStopRequested) Close();
}

bool CUpdateSession::StopAfterBlock() {
  if (!m_bStopRequested) return false;
  Close();
  return true;
}

void CUpdateSession::FinishOperation(bool bUpdateCompleted) {
  m_view.OperationEnded(bUpdateCompleted);
  m_bBusy = 0;
}

void CUpdateSession::ResetProgressDisplay() { m_view.ProgressCleared(); }

void CUpdateSession::ErrorBox(int nStringId) {
  m_report.Change([nStringId](OperationReport& r) { r.nBoxStringId = nStringId; });
  m_view.ErrorRaised(nStringId);
}

int CUpdateSession::Fail(int nStringId, bool bClearProgress) {
  ErrorBox(nStringId);
  if (bClearProgress) ResetProgressDisplay();
  FinishOperation();
  return -1;
}

void CUpdateSession::Pause(std::chrono::milliseconds duration) {
  // Once the device is gone, nothing is waited for: what follows a pause fails at once anyway.
  if (DeviceLost()) return;
  m_closing.Wait(duration);
}

void CUpdateSession::ExpectReply(std::uint32_t nKinds, std::uint32_t nReadLength) {
  m_replyLedger.Expect(nKinds, nReadLength);
}

bool CUpdateSession::WaitReply(std::chrono::milliseconds timeout) {
  // The closing flag is set before the ledger is cancelled, so checking it first means a closing
  // window is never taken for a time-out.
  if (IsClosing()) return true;
  return m_replyLedger.Wait(
             timeout, &m_lastAnswer, [this] { return CheckDeviceListed(); }, m_timing.presenceCheck) !=
         CReplyLedger::WaitResult::TimedOut;
}

std::int32_t CUpdateSession::ReplyCode() const {
  // Queued messages the receive thread still dispatches can't turn a cancel into a result.
  return IsClosing() || m_replyLedger.Cancelled() ? REPLY_CANCELLED : m_lastAnswer.nCode;
}

int CUpdateSession::IdentifyDevice(bool bResetDisplay) {
  const auto fail = [&](int nStringId) { return Fail(nStringId, bResetDisplay); };
  for (int nAttempt = 1;; ++nAttempt) {
    // An identity reply answers, and so does a status with an error code (the device refusing);
    // a status 0 carries no model: it is an answer left over from before, counted by the ledger.
    ExpectReply(REPLY_KIND_IDENTITY | REPLY_KIND_REFUSAL);
    const bool bSent = SendIdentityRequest() == 0;
    if (!bSent && !DeviceLost()) {
      if (IsClosing()) return -1;  // the send was called back by the window's closing
      // The buttons come back, so the user can try again (or rescan) without a restart.
      return fail(IDS_CANT_OPEN_MIDIOUT);
    }
    // On a link whose device went away the wait ends at once, and so do the attempts left: none
    // of them could be answered.
    if (bSent && WaitReply(m_timing.identityWait)) break;
    if (IsClosing()) return -1;
    if (nAttempt == IDENTITY_ATTEMPTS || DeviceLost()) return fail(IDS_TIMEOUT1);
    Pause(m_timing.identityRetryPause);
  }
  const std::int32_t nCode = ReplyCode();
  if (nCode == REPLY_CANCELLED) return -1;
  if (nCode != REPLY_OK) return fail(IDS_ILLEGAL_DEVICE);
  m_nModelId = m_nDeviceModel.load();
  if (!IsAcceptedModel(m_nModelId)) return fail(IDS_ILLEGAL_DEVICE);
  return 0;
}

bool CUpdateSession::CarriedImagesIntact() const {
  for (const RegionEntry& row : g_RegionTable) {
    if (row.nKind != REGION_PROGRAM) continue;
    const auto image = m_images.Find(row.nImageId);
    if (!image) continue;  // a missing image fails where it is written, as it always did
    bool bKnown = false;
    for (const ImageDigest& digest : CarriedImageDigests()) {
      if (digest.nResourceId != row.nImageId) continue;
      bKnown = digest.nLength == image->size() &&
               digest.nCrc32 == Crc32(image->data(), static_cast<std::uint32_t>(image->size()));
    }
    if (!bKnown) return false;
  }
  return true;
}
