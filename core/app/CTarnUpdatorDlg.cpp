#include "app/CTarnUpdatorDlg.h"

#include <string>

#include "app/CAboutDlg.h"
#include "report/SupportReport.h"
#include "res/Resource.h"
#include "res/Strings.h"

CTarnUpdatorDlg::CTarnUpdatorDlg(MidiServices& midi, const ImageStore& images, const TimingTable& timing, int nInstance)
    : CUpdateSession(midi, images, timing, nInstance, *this) {}

CTarnUpdatorDlg::~CTarnUpdatorDlg() {
  // OnDestroy has told both threads to end. If the window never ran, the same is done here, so
  // that nothing outlives the ports and the event.
  Close();
  Join();
}

bool CTarnUpdatorDlg::OnInitDialog(DialogWindow& window) {
  m_pWindow = &window;

  window.MessageBox(LoadString(IDS_CLOSE_APPS), LoadString(IDS_APP_CAPTION), MB_OK | MB_ICONWARNING);

  const char* szAbout = LoadString(IDS_ABOUTBOX);
  if (szAbout[0] != '\0') window.AppendSystemMenu(IDM_ABOUTBOX, szAbout);

  window.SetIcon(IDR_MAINFRAME);

  ScanDevices();
  ApplyFollowUpRule();

  StartReceiving();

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

void CTarnUpdatorDlg::OnExecute() { OnStart(OperationKind::Update); }

void CTarnUpdatorDlg::OnVersionCheck() { OnStart(OperationKind::VersionCheck); }

void CTarnUpdatorDlg::OnStart(OperationKind kind) {
  const int nOut = m_pWindow->ListSelection(IDC_MIDIOUT);
  const int nIn = m_pWindow->ListSelection(IDC_MIDIIN);
  if (StartOperation(kind, nOut, nIn) == IDS_IN_PROGRESS)
    m_pWindow->MessageBox(LoadString(IDS_IN_PROGRESS), LoadString(IDS_ERROR), MB_OK | MB_ICONERROR);
}

void CTarnUpdatorDlg::OnRescanDevice() {
  ScanDevices();
  m_pWindow->SetProgressPos(0);
  ResetProgressDisplay();
  ApplyFollowUpRule();
}

void CTarnUpdatorDlg::OnDestroy() { Close(); }

// Lists every MIDI port in the window's two hidden lists and selects the device's pair.
void CTarnUpdatorDlg::ScanDevices() {
  DialogWindow& window = *m_pWindow;
  const DeviceDiscovery found = DiscoverDevice();
  window.ListReset(IDC_MIDIOUT);
  for (const std::string& name : found.outputs) window.ListAdd(IDC_MIDIOUT, name);
  window.ListReset(IDC_MIDIIN);
  for (const std::string& name : found.inputs) window.ListAdd(IDC_MIDIIN, name);

  switch (found.verdict) {
    case DiscoveryVerdict::Found:
      window.EnableItem(IDOK, true);
      window.EnableItem(IDC_VERSIONCHECK, true);
      window.ListSelect(IDC_MIDIOUT, found.nOut);
      window.ListSelect(IDC_MIDIIN, found.nIn);
      window.SetItemText(IDC_DEVICE, DEVICE_FOUND_TEXT);
      break;
    case DiscoveryVerdict::Several:
      window.EnableItem(IDOK, false);
      window.EnableItem(IDC_VERSIONCHECK, false);
      window.SetItemText(IDC_DEVICE, DEVICE_MULTIPLE_TEXT);
      break;
    case DiscoveryVerdict::None:
      window.SetItemText(IDC_DEVICE, DEVICE_NONE_TEXT);
      break;
  }
}

namespace {
// The erase's progress on the bar: a mark while its answer is awaited, full once answered.
constexpr int ERASE_PROGRESS_WAITING = 1;
constexpr int ERASE_PROGRESS_DONE = 10;
}  // namespace

void CTarnUpdatorDlg::OperationStarted(OperationKind kind) {
  m_pWindow->EnableItem(IDC_MIDIIN, false);
  m_pWindow->EnableItem(IDC_MIDIOUT, false);
  m_pWindow->EnableItem(IDOK, false);
  m_pWindow->EnableItem(IDC_RESCAN, false);
  // A version check leaves its own button as it was, and clears what an update showed.
  if (kind == OperationKind::Update) {
    m_pWindow->EnableItem(IDC_VERSIONCHECK, false);
  } else {
    ProgressCleared();
  }
}

void CTarnUpdatorDlg::RegionBegins(int nRow, int nRows) {
  m_pWindow->SetItemText(
      IDC_REGION, nRow == 0 ? FormatText(REGION_START_FORMAT, nRows) : FormatText(REGION_COUNTER_FORMAT, nRow, nRows));
}

void CTarnUpdatorDlg::StatusChanged(int nStringId) {
  m_pWindow->SetItemText(IDC_STATUS, nStringId == 0 ? std::string() : std::string(LoadString(nStringId)));
}

void CTarnUpdatorDlg::EraseProgress(EraseStep step) {
  switch (step) {
    case EraseStep::Begin:
      m_pWindow->SetProgressRange(0, ERASE_PROGRESS_DONE);
      break;
    case EraseStep::Waiting:
      m_pWindow->SetProgressPos(ERASE_PROGRESS_WAITING);
      StatusChanged(IDS_ERASING);
      break;
    case EraseStep::Answered:
      m_pWindow->SetProgressPos(ERASE_PROGRESS_DONE);
      break;
  }
}

void CTarnUpdatorDlg::WriteBegins(int nTotal) { m_pWindow->SetProgressRange(0, nTotal); }

void CTarnUpdatorDlg::BlockSending(int nOffset, int nTotal) {
  m_pWindow->SetItemText(IDC_STATUS, FormatText(LoadString(IDS_DATA_TRANSMIT), nOffset, nTotal));
}

void CTarnUpdatorDlg::BytesAcknowledged(int nAcked) { m_pWindow->SetProgressPos(nAcked); }

void CTarnUpdatorDlg::ProgressCleared() {
  m_pWindow->SetItemText(IDC_REGION, "");
  m_pWindow->SetItemText(IDC_STATUS, "");
  m_pWindow->SetProgressPos(0);
}

void CTarnUpdatorDlg::ErrorRaised(int nStringId) {
  m_pWindow->MessageBox(LoadString(nStringId), LoadString(IDS_ERROR), MB_OK | MB_ICONERROR);
}

void CTarnUpdatorDlg::VersionsRead(const OperationReport& report) {
  m_pWindow->MessageBox(VersionReportText(report), VERSION_REPORT_CAPTION, MB_OK | MB_ICONINFORMATION);
}

void CTarnUpdatorDlg::OperationEnded(bool bUpdateCompleted) {
  m_pWindow->EnableItem(IDOK, true);
  m_pWindow->EnableItem(IDC_RESCAN, true);
  if (bUpdateCompleted) m_pWindow->EnableItem(IDOK, false);
}

void CTarnUpdatorDlg::OnOperationReported(const OperationReport& report) {
  if (m_supportReport.path.empty()) return;
  SupportFacts facts = GatherSupportFacts("Updater", m_services, m_images);
  facts.device = DescribeDiscovery(m_services, m_nInstance);
  TakeDeviceTags(facts.device, report);
  facts.operation = report;
  if (m_supportReport.pTrace != nullptr) {
    facts.bTraced = true;
    facts.trace = m_supportReport.pTrace->Snapshot();
    // The next operation's trace begins here: its worker sends only once this one has ended.
    m_supportReport.pTrace->Restart();
  }
  const auto error = WriteSupportReport(m_supportReport.path, ComposeSupportReport(facts));
  if (error && m_supportReport.onFailure) m_supportReport.onFailure(*error);
}
