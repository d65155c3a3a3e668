#include "platform/console/CliSession.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/CTarnUpdatorDlg.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "update/FlashMap.h"

namespace {

constexpr auto POLL = std::chrono::milliseconds(100);
// After a stop request while a block is under way: its answer (or its time-out) is awaited for
// at most the block wait and the pause before a resend, and this much more.
constexpr auto STOP_SLACK = std::chrono::milliseconds(500);
// A worker ends right after its box; a worker that stays (a box of the window's own thread while
// one is running) is not waited for longer than this.
constexpr auto WORKER_END_WAIT = std::chrono::seconds(5);

int FindName(const std::vector<std::string>& names, const std::string& name) {
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

}  // namespace

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Identify: return "identify";
    case Phase::Start: return "start";
    case Phase::Erase: return "erase";
    case Phase::Write: return "write";
    case Phase::Finish: return "finish";
    case Phase::Read: return "read";
    case Phase::Done: return "done";
  }
  return "?";
}

// The update shows the region counter ("0/2" before the regions, "k/2" during row k of the region
// table), "Erasing Flash memory." while the start is awaited, the image's bytes on the progress bar
// while it writes, and "Version update completed." at the end.
Phase PhaseOf(const WindowState& state, bool bUpdate) {
  if (!bUpdate) return Phase::Read;
  if (state.Text(IDC_STATUS) == LoadString(IDS_UPDATE_COMPLETED)) return Phase::Done;
  const std::string region = state.Text(IDC_REGION);
  const int nRows = static_cast<int>(g_RegionTable.size());
  for (int nRow = 1; nRow <= nRows; ++nRow) {
    if (region != FormatText(REGION_COUNTER_FORMAT, nRow, nRows)) continue;
    const RegionEntry& row = g_RegionTable[static_cast<std::size_t>(nRow - 1)];
    if (row.nKind == REGION_ERASE) return Phase::Erase;
    if (row.nKind != REGION_PROGRAM) return Phase::Write;
    // The bar shows the erase's 0..10 until the first block of the row is sent.
    const bool bLastRow = nRow == nRows;
    const bool bSending = state.Text(IDC_STATUS) != LoadString(IDS_ERASING);
    const bool bWritten = bSending && state.nRangeUpper > 0 && state.nPos >= state.nRangeUpper;
    return bWritten && bLastRow ? Phase::Finish : Phase::Write;
  }
  return state.Text(IDC_STATUS) == LoadString(IDS_ERASING) ? Phase::Start : Phase::Identify;
}

CCliSession::CCliSession(MidiServices& midi, const ImageStore& images, const TimingTable& timing, DeviceChoice choice)
    : m_timing(timing),
      m_choice(std::move(choice)),
      m_pDlg(std::make_unique<CTarnUpdatorDlg>(midi, images, timing, m_choice.ByName() ? 1 : m_choice.nInstance)) {}

CCliSession::~CCliSession() {
  Close();
  m_pDlg.reset();  // joins the receive thread and the worker
}

void CCliSession::Close() { m_window.Destroy(); }

bool CCliSession::Busy() const { return m_pDlg->m_bBusy != 0; }

Discovery CCliSession::Open() {
  m_window.Open(*m_pDlg);
  return Discover();
}

Discovery CCliSession::Rescan() {
  m_window.Click(IDC_RESCAN);
  return Discover();
}

Discovery CCliSession::Discover() {
  Discovery d;
  d.inputs = m_window.List(IDC_MIDIIN);
  d.outputs = m_window.List(IDC_MIDIOUT);
  if (m_choice.ByName()) {
    // The user picks the pair from the lists, as in a window whose lists were visible.
    const int nIn = FindName(d.inputs, m_choice.inName);
    const int nOut = FindName(d.outputs, m_choice.outName);
    if (nIn < 0 || nOut < 0) {
      d.outcome = Outcome::NoDevice;
      d.message = std::string(DEVICE_NONE_TEXT) + " (no " + (nIn < 0 ? "input" : "output") + " port named \"" +
                  (nIn < 0 ? m_choice.inName : m_choice.outName) + "\")";
      return d;
    }
    m_window.ListSelect(IDC_MIDIIN, nIn);
    m_window.ListSelect(IDC_MIDIOUT, nOut);
    d.outcome = Outcome::Success;
    d.inName = m_choice.inName;
    d.outName = m_choice.outName;
    return d;
  }
  // The window's own discovery decided: its device text says which way.
  const WindowState state = m_window.State();
  d.message = state.Text(IDC_DEVICE);
  if (d.message == DEVICE_FOUND_TEXT) {
    const int nIn = m_window.ListSelection(IDC_MIDIIN);
    const int nOut = m_window.ListSelection(IDC_MIDIOUT);
    if (nIn >= 0 && nOut >= 0 && nIn < static_cast<int>(d.inputs.size()) && nOut < static_cast<int>(d.outputs.size())) {
      d.outcome = Outcome::Success;
      d.inName = d.inputs[static_cast<std::size_t>(nIn)];
      d.outName = d.outputs[static_cast<std::size_t>(nOut)];
      return d;
    }
  }
  d.outcome = d.message == DEVICE_MULTIPLE_TEXT ? Outcome::MultipleDevices : Outcome::NoDevice;
  return d;
}

RunResult CCliSession::Run(int nButton, RunObserver& observer) {
  const bool bUpdate = nButton == IDOK;
  const std::size_t nBoxesBefore = m_window.State().boxes.size();
  m_window.Click(nButton);

  bool bStopping = false;
  std::chrono::steady_clock::time_point stopDeadline{};
  // Whether the worker had ended is read before the state is taken: a state taken afterwards holds
  // every window call the worker made, its last status line and box included.
  bool bEnded = m_pDlg->m_bBusy == 0;
  WindowState state = m_window.State();
  // The phases only go forward (the status line is emptied between the start and the erase).
  Phase phase = PhaseOf(state, bUpdate);
  for (;;) {
    phase = std::max(phase, PhaseOf(state, bUpdate));
    observer.OnState(state, phase);
    // A box ends every exit of the workers; the others end with FinishOperation. After a box the
    // worker is let end as well, so that nothing of it runs on beside what the caller does next.
    if (state.boxes.size() > nBoxesBefore || bEnded) {
      const auto endBy = std::chrono::steady_clock::now() + WORKER_END_WAIT;
      while (m_pDlg->m_bBusy != 0 && std::chrono::steady_clock::now() < endBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Outcome_(nButton, bEnded ? state : m_window.State(), nBoxesBefore);
    }

    if (!bStopping && observer.StopRequested()) {
      bStopping = true;
      if (phase == Phase::Write) {
        // Let the block under way be answered: hold the worker where it reports the next
        // acknowledged block (or starts another region), then close.
        m_window.SetHold([](const WindowCall& call) {
          return call.kind == WindowCall::Progress || (call.kind == WindowCall::Text && call.nId == IDC_REGION);
        });
        stopDeadline = std::chrono::steady_clock::now() + m_timing.blockWait + m_timing.retryPause + STOP_SLACK;
        state = m_window.State();
        continue;
      }
      stopDeadline = std::chrono::steady_clock::now();
    }
    if (bStopping && (state.bHeld || std::chrono::steady_clock::now() >= stopDeadline)) {
      const WindowState last = m_window.State();
      const RunResult result = Interrupted(last, std::max(phase, PhaseOf(last, bUpdate)));
      Close();
      return result;
    }
    bEnded = m_pDlg->m_bBusy == 0;
    state = m_window.WaitChange(state.nSeq, bEnded ? std::chrono::milliseconds(0) : POLL);
  }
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
    for (std::uint32_t nDone = 0; nDone < nLength && nResult == REPLY_OK;) {
      const std::uint32_t nPiece = std::min(PIECE, nLength - nDone);
      nResult = m_pDlg->ReadFlash(nAddress + nDone, nPiece, m_timing.commandWait);
      if (nResult == REPLY_OK) {
        out.insert(out.end(), g_ReadBuffer, g_ReadBuffer + nPiece);
        nDone += nPiece;
      }
    }
    bDone.store(true);
  });
  bool bStopped = false;
  while (!bDone.load()) {
    if (!bStopped && observer.StopRequested()) {
      bStopped = true;
      Close();  // the logic's cancel: the read's wait ends at once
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

RunResult CCliSession::Outcome_(int nButton, const WindowState& state, std::size_t nBoxesBefore) const {
  RunResult r;
  r.phase = PhaseOf(state, nButton == IDOK);
  if (r.phase == Phase::Write || r.phase == Phase::Finish || r.phase == Phase::Done) {
    r.nBytesWritten = state.nPos;
    r.nBytesTotal = state.nRangeUpper;
  }
  if (state.boxes.size() > nBoxesBefore) {
    const ConsoleBox& box = state.boxes[nBoxesBefore];
    r.message = box.text;
    if (nButton == IDC_VERSIONCHECK && box.caption == VERSION_REPORT_CAPTION) {
      r.outcome = Outcome::Success;
      r.report = box.text;
    } else {
      r.outcome = OutcomeOfBoxText(box.text);
    }
    return r;
  }
  // No box: only a completed update says so, in its status line. Anything else proves nothing.
  if (nButton == IDOK && state.Text(IDC_STATUS) == LoadString(IDS_UPDATE_COMPLETED)) {
    r.outcome = Outcome::Success;
    r.message = state.Text(IDC_STATUS);
  } else {
    r.outcome = Outcome::Failure;
    r.message = "the operation ended without a result";
  }
  return r;
}

RunResult CCliSession::Interrupted(const WindowState& state, Phase phase) const {
  RunResult r;
  r.outcome = Outcome::Interrupted;
  r.phase = phase;
  const std::string incomplete = ": the device has no complete MAIN firmware now.";
  const std::string again = " Leave it in its version update mode and run the update again.";
  switch (phase) {
    case Phase::Identify:
    case Phase::Start:
      r.message = "Interrupted before anything was erased: the device's firmware is unchanged. "
                  "Run the update again when you are ready.";
      break;
    case Phase::Erase:
      r.message = "Interrupted while MAIN was being erased" + incomplete + again;
      break;
    case Phase::Write:
      r.nBytesWritten = state.nPos;
      r.nBytesTotal = state.nRangeUpper;
      r.message = "Interrupted after " + std::to_string(state.nPos) + " of " + std::to_string(state.nRangeUpper) +
                  " bytes of MAIN were written" + incomplete + again;
      break;
    case Phase::Finish:
      r.nBytesWritten = state.nPos;
      r.nBytesTotal = state.nRangeUpper;
      r.message = "Interrupted after every block was written, before the device confirmed the end of the update." + again;
      break;
    case Phase::Read:
    case Phase::Done:
      r.message = "Interrupted while reading the device: nothing was changed on it.";
      break;
  }
  return r;
}

// The report is VERSION_REPORT_FORMAT filled with three (device, marker, image) triples. The
// marker is two characters and the image tag four; the device text (four bytes as read, or
// "Erased") is what stands between its line's head and the marker. Read from the end, so that
// whatever bytes a device tag holds, the fixed parts are found.
bool ParseVersionReport(const std::string& text, VersionReport& report) {
  // The literal pieces of the format between its %s: head, " ", " ", " \nUPDATER: \t", ...
  std::vector<std::string> pieces;
  const std::string format = VERSION_REPORT_FORMAT;
  std::size_t nFrom = 0;
  for (;;) {
    const std::size_t nAt = format.find("%s", nFrom);
    pieces.push_back(format.substr(nFrom, nAt == std::string::npos ? std::string::npos : nAt - nFrom));
    if (nAt == std::string::npos) break;
    nFrom = nAt + 2;
  }
  if (pieces.size() != 10) return false;
  constexpr std::size_t MARKER = 2;
  constexpr std::size_t TAG = 4;
  std::size_t nEnd = text.size();  // the part before nEnd is still to read
  auto take = [&](const std::string& literal) {
    if (nEnd < literal.size() || text.compare(nEnd - literal.size(), literal.size(), literal) != 0) return false;
    nEnd -= literal.size();
    return true;
  };
  // The piece after an area's image is the head of the next area; the last one closes the text.
  if (!take(pieces[9])) return false;
  for (int nArea = AREA_COUNT - 1; nArea >= 0; --nArea) {
    const std::size_t k = static_cast<std::size_t>(nArea) * 3;
    if (nEnd < TAG) return false;
    report.image[nArea] = text.substr(nEnd - TAG, TAG);
    nEnd -= TAG;
    if (!take(pieces[k + 2]) || nEnd < MARKER) return false;
    const std::string marker = text.substr(nEnd - MARKER, MARKER);
    if (marker != "->" && marker != "  ") return false;
    nEnd -= MARKER;
    if (!take(pieces[k + 1]) || nEnd < pieces[k].size()) return false;
    const std::size_t nHead = text.rfind(pieces[k], nEnd - pieces[k].size());
    if (nHead == std::string::npos || (nArea == 0 && nHead != 0)) return false;
    report.device[nArea] = text.substr(nHead + pieces[k].size(), nEnd - nHead - pieces[k].size());
    nEnd = nHead;
  }
  return nEnd == 0;
}
