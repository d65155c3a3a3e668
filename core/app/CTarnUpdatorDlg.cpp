#include "app/CTarnUpdatorDlg.h"

#include <array>
#include <string>
#include <vector>

#include "app/CAboutDlg.h"
#include "midi/ScanDevices.h"
#include "res/Resource.h"
#include "res/Strings.h"

CTarnUpdatorDlg::CTarnUpdatorDlg(MidiServices& midi, const ImageStore& images, const TimingTable& timing, int nInstance)
    : CUpdateSession(midi, images, timing, nInstance) {}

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

  window.SetTitle(m_nInstance == 1 ? std::string(INSTANCE_NAME_FIRST) : FormatText(INSTANCE_NAME_FORMAT, m_nInstance));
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
  // Both ports are opened afresh (the output just above), so a device that went away and came
  // back, found again by a rescan, is reached through new handles with nothing of its loss left.
  ClearDeviceLost();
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
  m_replyLedger.Reset();  // a new account: nothing from before answers the first wait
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
  // Both ports are opened afresh (the output just above), so a device that went away and came
  // back, found again by a rescan, is reached through new handles with nothing of its loss left.
  ClearDeviceLost();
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
  m_replyLedger.Reset();  // a new account: nothing from before answers the first wait
  ResetProgressDisplay();
  m_report.Begin(OperationKind::VersionCheck);
  Pause(m_timing.clickPause);
  StartWorker(&CTarnUpdatorDlg::VersionCheckThreadProc);
}

void CTarnUpdatorDlg::StartWorker(void (*pThreadProc)(CUpdateSession*)) {
  // The previous worker has called FinishOperation; at most a few queued window calls remain.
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
  m_replyLedger.Cancel();
  m_midiIn.WakeConsumer();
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

// Lists every MIDI port in the window's two hidden lists and selects the device's pair.
void CTarnUpdatorDlg::ScanDevices() {
  DialogWindow& window = *m_pWindow;
  char szName[DEVICE_NAME_SIZE];

  std::vector<std::string> outputs;
  window.ListReset(IDC_MIDIOUT);
  for (std::uint32_t i = 0; i < m_midiOut.GetDeviceCount(); ++i) {
    m_midiOut.GetDeviceName(i, szName);
    outputs.emplace_back(szName);
    window.ListAdd(IDC_MIDIOUT, szName);
  }
  std::vector<std::string> inputs;
  window.ListReset(IDC_MIDIIN);
  for (std::uint32_t i = 0; i < m_midiIn.GetDeviceCount(); ++i) {
    m_midiIn.GetDeviceName(i, szName);
    inputs.emplace_back(szName);
    window.ListAdd(IDC_MIDIIN, szName);
  }

  const std::array<std::string, 4> fragments = DevicePortFragments(m_nInstance);
  const PortMatch out = MatchDevicePorts(outputs, fragments);
  const PortMatch in = MatchDevicePorts(inputs, fragments);

  if (out.nCount == 1 && in.nCount == 1) {
    window.EnableItem(IDOK, true);
    window.EnableItem(IDC_VERSIONCHECK, true);
    window.ListSelect(IDC_MIDIOUT, out.nPosition);
    window.ListSelect(IDC_MIDIIN, in.nPosition);
    window.SetItemText(IDC_DEVICE, DEVICE_FOUND_TEXT);
  } else if (out.nCount >= 2 && in.nCount >= 2) {
    window.EnableItem(IDOK, false);
    window.EnableItem(IDC_VERSIONCHECK, false);
    window.SetItemText(IDC_DEVICE, DEVICE_MULTIPLE_TEXT);
  } else {
    window.SetItemText(IDC_DEVICE, DEVICE_NONE_TEXT);
  }
}
