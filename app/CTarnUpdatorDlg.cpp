#include "app/CTarnUpdatorDlg.h"

#include "app/CAboutDlg.h"
#include "res/Resource.h"
#include "res/Strings.h"

CTarnUpdatorDlg::CTarnUpdatorDlg(MidiServices& midi, const ImageStore& images, const TimingTable& timing,
                                 int nInstance)
    : m_midiIn(midi),
      m_midiOut(midi, timing),
      m_pReplyEvent(std::make_unique<CReplyLedger>()),
      m_images(images),
      m_timing(timing),
      m_nInstance(nInstance) {}

CTarnUpdatorDlg::~CTarnUpdatorDlg() {
  // OnDestroy has told both threads to end (cancel flag, reply event, a wake-up for Peek). If the
  // window never ran, do the same here so that nothing outlives the ports and the event.
  if (!IsClosing()) OnDestroy();
  if (m_worker.joinable()) m_worker.join();
  if (m_receiveThread.joinable()) m_receiveThread.join();
}

bool CTarnUpdatorDlg::OnInitDialog(DialogWindow& window) {
  m_pWindow = &window;

  window.MessageBox(LoadString(IDS_CLOSE_APPS), LoadString(IDS_APP_CAPTION), MB_OK | MB_ICONWARNING);

  const char* szAbout = LoadString(IDS_ABOUTBOX);
  if (szAbout[0] != '\0') window.AppendSystemMenu(IDM_ABOUTBOX, szAbout);

  window.SetIcon(IDR_MAINFRAME);

  ScanDevices();
  ApplyFollowUpRule();

  m_bReceiving = 1;
  m_receiveThread = StartThread(ThreadPriority::AboveNormal, &CTarnUpdatorDlg::ReceiveThreadProc, this);

  window.SetProgressRange(0, 100);

  window.SetTitle(m_nInstance == 1 ? std::string(INSTANCE_NAME_FIRST)
                                   : FormatText(INSTANCE_NAME_FORMAT, m_nInstance));
  return true;
}

bool CTarnUpdatorDlg::OnCommand(int nId) {
  switch (nId) {
    case IDOK:
      OnExecute();
      return true;
    case IDC_RESCAN:
      OnRescanDevice();
      return true;
    case IDC_VERSIONCHECK:
      OnVersionCheck();
      return true;
    default:
      return false;  // "Exit" ends the dialog
  }
}

bool CTarnUpdatorDlg::OnSysCommand(std::uint32_t nId, std::intptr_t /*lParam*/) {
  if ((nId & 0xFFF0) != IDM_ABOUTBOX) return false;
  CAboutDlg about;
  m_pWindow->RunModal(IDD_ABOUTBOX, about);
  return true;
}

// The follow-up rule after every scan: it looks at the number of list entries, not at matches.
void CTarnUpdatorDlg::ApplyFollowUpRule() {
  if (m_pWindow->ListCount(IDC_MIDIOUT) == 1 || m_pWindow->ListCount(IDC_MIDIIN) == 0) {
    m_pWindow->EnableItem(IDOK, false);
    m_pWindow->EnableItem(IDC_VERSIONCHECK, false);
  }
}

void CTarnUpdatorDlg::OnExecute() {
  if (m_bBusy == 1) {
    // The running operation's report is left alone.
    m_pWindow->MessageBox(LoadString(IDS_IN_PROGRESS), LoadString(IDS_ERROR), MB_OK | MB_ICONERROR);
    return;
  }
  m_midiOut.Close();
  if (!m_midiOut.Open(m_pWindow->ListSelection(IDC_MIDIOUT))) {
    RefuseClick(OperationKind::Update, IDS_CANT_OPEN_MIDIOUT);
    return;
  }
  m_midiIn.Close();
  m_midiIn.m_nDeviceId = m_pWindow->ListSelection(IDC_MIDIIN);
  if (!m_midiIn.Open()) {
    RefuseClick(OperationKind::Update, IDS_CANT_OPEN_MIDIIN);
    return;
  }
  m_pWindow->EnableItem(IDC_MIDIIN, false);
  m_pWindow->EnableItem(IDC_MIDIOUT, false);
  m_pWindow->EnableItem(IDOK, false);
  m_pWindow->EnableItem(IDC_RESCAN, false);
  m_pWindow->EnableItem(IDC_VERSIONCHECK, false);
  m_bBusy = 1;
  m_pReplyEvent->Reset();  // a new account: nothing from before answers the first wait
  m_report.Begin(OperationKind::Update);
  Pause(m_timing.clickPause);
  StartWorker(&CTarnUpdatorDlg::UpdateThreadProc);
}

void CTarnUpdatorDlg::OnVersionCheck() {
  if (m_bBusy == 1) {
    // The running operation's report is left alone.
    m_pWindow->MessageBox(LoadString(IDS_IN_PROGRESS), LoadString(IDS_ERROR), MB_OK | MB_ICONERROR);
    return;
  }
  m_midiOut.Close();
  if (!m_midiOut.Open(m_pWindow->ListSelection(IDC_MIDIOUT))) {
    RefuseClick(OperationKind::VersionCheck, IDS_CANT_OPEN_MIDIOUT);
    return;
  }
  m_midiIn.Close();
  m_midiIn.m_nDeviceId = m_pWindow->ListSelection(IDC_MIDIIN);
  if (!m_midiIn.Open()) {
    RefuseClick(OperationKind::VersionCheck, IDS_CANT_OPEN_MIDIIN);
    return;
  }
  m_pWindow->EnableItem(IDC_MIDIIN, false);
  m_pWindow->EnableItem(IDC_MIDIOUT, false);
  m_pWindow->EnableItem(IDOK, false);
  m_pWindow->EnableItem(IDC_RESCAN, false);
  m_bBusy = 1;
  m_pReplyEvent->Reset();  // a new account: nothing from before answers the first wait
  ResetProgressDisplay();
  m_report.Begin(OperationKind::VersionCheck);
  Pause(m_timing.clickPause);
  StartWorker(&CTarnUpdatorDlg::VersionCheckThreadProc);
}

void CTarnUpdatorDlg::StartWorker(void (*pThreadProc)(CTarnUpdatorDlg*)) {
  // The previous worker has called FinishOperation; at most a few queued window calls remain.
  if (m_worker.joinable()) m_worker.join();
  m_worker = std::thread([this, pThreadProc] {
    pThreadProc(this);
    // Whatever way the worker ended, its report is final now.
    m_report.Change([](OperationReport& r) {
      r.bEnded = true;
      r.phase = OperationPhase::Done;
    });
  });
}

void CTarnUpdatorDlg::OnRescanDevice() {
  ScanDevices();
  m_pWindow->SetProgressPos(0);
  ResetProgressDisplay();
  ApplyFollowUpRule();
}

// Tells every thread to end, in the documented order. The receive thread waiting in Peek and a
// worker in a pause are woken as well, so that both end promptly; the destructor joins them, and
// the host ignores whatever they still send to the window.
void CTarnUpdatorDlg::OnDestroy() {
  m_bReceiving = 0;
  m_closing.SetEvent();
  m_midiOut.Close();
  m_midiIn.Close();
  m_nReplyCode = REPLY_CANCELLED;
  m_pReplyEvent->Cancel();
  m_midiIn.WakeConsumer();
}

void CTarnUpdatorDlg::FinishOperation() {
  m_pWindow->EnableItem(IDOK, true);
  m_pWindow->EnableItem(IDC_RESCAN, true);
  m_bBusy = 0;
}

void CTarnUpdatorDlg::EnableExecute(std::uint8_t bEnable) { m_pWindow->EnableItem(IDOK, bEnable != 0); }

void CTarnUpdatorDlg::ResetProgressDisplay() {
  m_pWindow->SetItemText(IDC_REGION, "");
  m_pWindow->SetItemText(IDC_STATUS, "");
  m_pWindow->SetProgressPos(0);
}

// A click whose ports could not be opened: an operation that ended at once with this box.
void CTarnUpdatorDlg::RefuseClick(OperationKind kind, int nStringId) {
  m_report.Begin(kind);
  ErrorBox(nStringId);
  m_report.Change([](OperationReport& r) {
    r.bEnded = true;
    r.phase = OperationPhase::Done;
  });
}

void CTarnUpdatorDlg::ErrorBox(int nStringId) {
  m_report.Change([nStringId](OperationReport& r) { r.nBoxStringId = nStringId; });
  m_pWindow->MessageBox(LoadString(nStringId), LoadString(IDS_ERROR), MB_OK | MB_ICONERROR);
}

void CTarnUpdatorDlg::Pause(std::chrono::milliseconds duration) { m_closing.Wait(duration); }

void CTarnUpdatorDlg::ExpectReply(std::uint32_t nKinds, std::uint32_t nReadLength) {
  m_pReplyEvent->Expect(nKinds, nReadLength);
}

bool CTarnUpdatorDlg::WaitReply(std::chrono::milliseconds timeout) {
  // The closing flag is set before the ledger is cancelled, so checking it first means a closing
  // window is never taken for a time-out.
  if (IsClosing()) return true;
  return m_pReplyEvent->Wait(timeout, &m_lastAnswer) != CReplyLedger::WaitResult::TimedOut;
}

std::int32_t CTarnUpdatorDlg::ReplyCode() const {
  // Queued messages the receive thread still dispatches can't turn a cancel into a result.
  return IsClosing() || m_pReplyEvent->Cancelled() ? REPLY_CANCELLED : m_lastAnswer.nCode;
}
