#include "apps/updater-cli/CliSession.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/CodePage.h"
#include "res/Resource.h"
#include "res/Strings.h"

namespace {

constexpr auto POLL = std::chrono::milliseconds(100);
// After a stop request while a block is under way: its answer (or its time-out) is awaited for
// at most the block wait and the pause before a resend, and this much more; then the session is
// closed.
constexpr auto STOP_SLACK = std::chrono::milliseconds(500);
// Once the session is closed the worker ends at its next wait or send; one that stays is not
// waited for longer than this.
constexpr auto WORKER_END_WAIT = std::chrono::seconds(5);

int FindName(const std::vector<std::string>& names, const std::string& name) {
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// The phase an operation had reached, also when the looks at its report passed some phases by:
// bytes to write mean it was writing, bytes to read back that it was proving them.
Phase ReachedPhase(const OperationReport& report, Phase seen) {
  Phase phase = seen == Phase::Done ? Phase::Identify : seen;
  if (report.nBytesTotal > 0) phase = std::max(phase, Phase::Write);
  if (report.nProveTotal > 0) phase = std::max(phase, Phase::Prove);
  return phase;
}

}  // namespace

Discovery DiscoveryOf(DiscoveryVerdict verdict) {
  Discovery d;
  switch (verdict) {
    case DiscoveryVerdict::Found:
      d.outcome = Outcome::Success;
      d.message = DEVICE_FOUND_TEXT;
      break;
    case DiscoveryVerdict::Several:
      d.outcome = Outcome::MultipleDevices;
      d.message = DEVICE_MULTIPLE_TEXT;
      break;
    case DiscoveryVerdict::None:
      d.outcome = Outcome::NoDevice;
      d.message = DEVICE_NONE_TEXT;
      break;
  }
  return d;
}

std::string DisconnectedText(const OperationReport& report) {
  const std::string reconnect = " Reconnect it, then run the ";
  if (report.kind != OperationKind::Update)
    return "The interface was disconnected while it was being read: nothing was changed on the device." + reconnect +
           "version check again.";
  const std::string again = reconnect +
                            "update again; the device stays in its version update mode until an update "
                            "completes.";
  const bool bAllWritten = report.nBytesTotal > 0 && report.nBytesAcked >= report.nBytesTotal;
  switch (report.lostPhase) {
    case Phase::Idle:
    case Phase::Identify:
    case Phase::Read:
    case Phase::Done:
      return "The interface was disconnected before the update began: nothing was changed on the device." + reconnect +
             "update again.";
    case Phase::Start:
      return "The interface was disconnected as the update began, before anything was erased: the device's "
             "firmware is unchanged." +
             reconnect + "update again.";
    case Phase::Erase:
      return "The interface was disconnected while MAIN was being erased: MAIN may be erased, and nothing of the new "
             "firmware is written, so the device will start in its version update mode." +
             again;
    case Phase::Write:
      if (report.nBytesAcked <= 0)
        return "The interface was disconnected after MAIN was erased, before any of it was written: the device "
               "will start in its version update mode." +
               again;
      if (!bAllWritten)
        return "The interface was disconnected while MAIN was being written: it is partly written (" +
               std::to_string(report.nBytesAcked) + " of " + std::to_string(report.nBytesTotal) +
               " bytes), so the device has no complete MAIN firmware and will start in its version update mode." +
               again;
      [[fallthrough]];
    case Phase::Prove:
    case Phase::Finish:
      return "The interface was disconnected after every block of MAIN was written, before the device confirmed "
             "the end of the update: the new firmware is not confirmed." +
             again;
  }
  return "The interface was disconnected." + again;
}

RunResult OutcomeOfReport(const OperationReport& report, Phase seen) {
  RunResult r;
  r.report = report;
  r.nBytesWritten = report.nBytesAcked;
  r.nBytesTotal = report.nBytesTotal;
  r.phase = ReachedPhase(report, seen);
  const bool bUpdate = report.kind == OperationKind::Update;
  if (report.nBoxStringId != 0) {
    r.outcome = OutcomeOfBoxString(report.nBoxStringId);
    r.message = LoadString(report.nBoxStringId);
    // The box is the step's time-out; the words say why it came at once, and what now.
    if (report.bDeviceLost) r.message += ": " + DisconnectedText(report);
  } else if (report.bCompleted && (bUpdate || report.bTagsRead)) {
    r.outcome = Outcome::Success;
    r.message = bUpdate ? LoadString(IDS_UPDATE_COMPLETED) : VERSION_REPORT_CAPTION;
    if (bUpdate) r.phase = Phase::Done;
    if (bUpdate && report.evidence == FlashEvidence::NotReadBack)
      r.message +=
          " Not read back: the interface answers no read in its version update mode, so the update rests "
          "on its answers alone (each block acknowledged, none astray).";
  } else {
    r.outcome = Outcome::Failure;
    r.message = "the operation ended without a result";
  }
  return r;
}

RunResult InterruptedResult(const OperationReport& report, Phase stoppedIn) {
  RunResult r;
  r.outcome = Outcome::Interrupted;
  r.report = report;
  r.phase = ReachedPhase(report, stoppedIn);
  r.nBytesWritten = report.nBytesAcked;
  r.nBytesTotal = report.nBytesTotal;
  if (report.kind != OperationKind::Update) {
    r.message = "Interrupted while reading the device: nothing was changed on it.";
    return r;
  }
  const std::string incomplete = ": the device has no complete MAIN firmware now.";
  const std::string again = " Leave it in its version update mode and run the update again.";
  const bool bAllWritten = report.nBytesTotal > 0 && report.nBytesAcked >= report.nBytesTotal;
  Phase phase = r.phase;
  // Stopped on the last block: written, but an update whose answers went astray still had to
  // prove its blocks, and any other still had to be finished.
  if (phase == Phase::Write && bAllWritten) phase = report.nAnomalies > 0 ? Phase::Prove : Phase::Finish;
  switch (phase) {
    case Phase::Idle:
    case Phase::Identify:
    case Phase::Start:
      r.message =
          "Interrupted before anything was erased: the device's firmware is unchanged. "
          "Run the update again when you are ready.";
      break;
    case Phase::Erase:
      // The stop may come before the first erase command went out, so MAIN may still be whole.
      r.message = "Interrupted while MAIN was being erased: the device's MAIN firmware may be incomplete now." + again;
      break;
    case Phase::Write:
      if (report.nBytesTotal <= 0)
        r.message = "Interrupted after MAIN was erased, before any of it was written" + incomplete + again;
      else
        r.message = "Interrupted after " + std::to_string(report.nBytesAcked) + " of " +
                    std::to_string(report.nBytesTotal) + " bytes of MAIN were written" + incomplete + again;
      break;
    case Phase::Prove: {
      std::string read;
      if (report.nProveTotal > 0)
        read = " (" + std::to_string(report.nProveDone) + " of " + std::to_string(report.nProveTotal) +
               " bytes read back)";
      r.message = "Interrupted while the written blocks were being read back to prove them" + read +
                  ": every block of MAIN was written and acknowledged, but not all of them are proven, and the "
                  "update was not finished. Leave the device in its version update mode and run the update "
                  "again, or check it with --verify=full.";
      break;
    }
    case Phase::Finish:
      r.message = "Interrupted after every block was written, before the device confirmed the end of the update." +
                  again;
      break;
    case Phase::Read:
    case Phase::Done:
      r.message = "Interrupted while reading the device: nothing was changed on it.";
      break;
  }
  return r;
}

CCliSession::CCliSession(MidiServices& midi, const ImageStore& images, const TimingTable& timing, DeviceChoice choice)
    : m_timing(timing),
      m_choice(std::move(choice)),
      m_pSession(std::make_unique<CUpdateSession>(midi, images, timing, m_choice.ByName() ? 1 : m_choice.nInstance,
                                                  static_cast<OperationView&>(*this))) {}

CCliSession::~CCliSession() {
  Close();
  m_pSession.reset();  // joins the receive thread and the worker while this view exists
}

void CCliSession::Close() { m_pSession->Close(); }

void CCliSession::RequireWholeContent(bool bOn) { m_pSession->RequireWholeContent(bOn); }

bool CCliSession::Busy() const { return m_pSession->m_bBusy != 0; }

Discovery CCliSession::Open() {
  m_pSession->StartReceiving();
  return Discover();
}

Discovery CCliSession::Rescan() { return Discover(); }

Discovery CCliSession::Discover() {
  const DeviceDiscovery found = m_pSession->DiscoverDevice();
  m_nOut = m_nIn = -1;
  Discovery d;
  // Names as the user sees and gives them: UTF-8 (on Windows the services' names are in the
  // ANSI code page), so a name copied from the output finds its port again.
  for (const std::string& name : found.inputs) d.inputs.push_back(PortNameToUtf8(name));
  for (const std::string& name : found.outputs) d.outputs.push_back(PortNameToUtf8(name));
  if (m_choice.ByName()) {
    const int nIn = FindName(d.inputs, m_choice.inName);
    const int nOut = FindName(d.outputs, m_choice.outName);
    if (nIn < 0 || nOut < 0) {
      d.outcome = Outcome::NoDevice;
      d.message = std::string(DEVICE_NONE_TEXT) + " (no " + (nIn < 0 ? "input" : "output") + " port named \"" +
                  (nIn < 0 ? m_choice.inName : m_choice.outName) + "\")";
      return d;
    }
    m_nIn = nIn;
    m_nOut = nOut;
    d.outcome = Outcome::Success;
    d.inName = m_choice.inName;
    d.outName = m_choice.outName;
    return d;
  }
  const Discovery verdict = DiscoveryOf(found.verdict);
  d.outcome = verdict.outcome;
  d.message = verdict.message;
  if (found.verdict == DiscoveryVerdict::Found) {
    m_nIn = found.nIn;
    m_nOut = found.nOut;
    d.inName = d.inputs[static_cast<std::size_t>(found.nIn)];
    d.outName = d.outputs[static_cast<std::size_t>(found.nOut)];
  }
  return d;
}

RunResult CCliSession::Run(OperationKind kind, RunObserver& observer) {
  if (m_pSession->StartOperation(kind, m_nOut, m_nIn) == IDS_IN_PROGRESS) {
    // As the window refuses the click: "In Progress.", the running operation's report left alone.
    RunResult r;
    r.outcome = Outcome::Failure;
    r.message = LoadString(IDS_IN_PROGRESS);
    return r;
  }
  // The start has run on this thread: the report is this operation's (or a refusal's, which has
  // ended already).
  OperationReport report = m_pSession->Report();
  Phase shown = report.phase;
  Phase seen = report.phase;  // the furthest phase before the end
  bool bStopping = false;
  Phase stoppedIn = Phase::Idle;
  std::chrono::steady_clock::time_point closeBy{};
  for (;;) {
    // The phases shown only go forward (a block written again while proving is still proving).
    // A version check is shown as one phase, reading the device, from its start to its end.
    shown = report.kind == OperationKind::VersionCheck ? Phase::Read : std::max(shown, report.phase);
    if (report.phase != Phase::Done) seen = std::max(seen, report.phase);
    observer.OnReport(report, shown);
    // The worker's end makes the report final: its box, completion, bytes and tags are all in.
    if (report.bEnded) {
      // A stopped operation ends without a box; a box, or completion, is its own outcome from
      // before the stop took effect.
      if (bStopping && report.nBoxStringId == 0 && !report.bCompleted) return InterruptedResult(report, stoppedIn);
      return OutcomeOfReport(report, seen);
    }

    if (!bStopping && observer.StopRequested()) {
      bStopping = true;
      stoppedIn = seen;
      // An update that is writing stops after the block under way has its answer (or its
      // time-out); anything else stops at once.
      m_pSession->RequestStop();
      closeBy = std::chrono::steady_clock::now() + m_timing.blockWait + m_timing.retryPause + STOP_SLACK;
    }
    if (bStopping && std::chrono::steady_clock::now() >= closeBy) {
      Close();
      const OperationReport after = WaitWorkerEnd(WORKER_END_WAIT);
      if (after.bEnded && (after.nBoxStringId != 0 || after.bCompleted)) return OutcomeOfReport(after, seen);
      return InterruptedResult(after, stoppedIn);
    }
    report = m_pSession->WaitReport(report.nSeq, POLL);
  }
}

OperationReport CCliSession::WaitWorkerEnd(std::chrono::milliseconds limit) const {
  const auto endBy = std::chrono::steady_clock::now() + limit;
  OperationReport report = m_pSession->Report();
  while (!report.bEnded && std::chrono::steady_clock::now() < endBy) report = m_pSession->WaitReport(report.nSeq, POLL);
  return report;
}

RunResult CCliSession::ReadBack(std::uint32_t nAddress, std::uint32_t nLength, std::vector<std::uint8_t>& out,
                                RunObserver& observer) {
  // One block at a time, each answered in one reply and awaited as long as a read. (A read
  // answered in several replies can see the reply code of the next reply while it is being
  // checked, which reads as a failure; pieces of one reply keep clear of that.)
  constexpr std::uint32_t PIECE = 2048;
  out.clear();
  out.reserve(nLength);
  std::atomic<bool> bDone{false};
  std::int32_t nResult = REPLY_OK;
  std::thread reader([&] {
    nResult = m_pSession->ReadFlashInto(nAddress, nLength, PIECE, m_timing.commandWait, out);
    bDone.store(true);
  });
  bool bStopped = false;
  while (!bDone.load()) {
    if (!bStopped && observer.StopRequested()) {
      bStopped = true;
      Close();  // the session's cancel: the read's wait ends at once
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  RunResult r;
  r.phase = Phase::Read;
  if (bStopped || nResult == REPLY_CANCELLED) {
    r.outcome = Outcome::Interrupted;
    r.message = "Interrupted while reading MAIN back; the update itself had completed.";
  } else if (nResult == READ_TIMED_OUT) {
    r.outcome = Outcome::TimeoutRead;
    r.message = LoadString(IDS_TIMEOUT6);
  } else if (nResult != REPLY_OK) {
    r.outcome = Outcome::TransferError;
    r.message = "the device did not read MAIN back (reply code " + std::to_string(nResult) + ")";
  } else {
    r.outcome = Outcome::Success;
  }
  return r;
}
