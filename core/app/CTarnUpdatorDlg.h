// The main window's logic. It draws nothing itself; it drives a DialogWindow by control ID (see
// platform/DialogHost.h). What it is built from, bottom up:
//   protocol/DeviceLink.h     the ports, the reply state, the send operations and the dispatcher
//                             (protocol/SendOperations.cpp, protocol/ProcessReplies.cpp, with the
//                             answer ledger, protocol/ReplyLedger.h);
//   update/UpdateSession.h    the operations and their workers (update/UpdateThreadProc.cpp,
//                             update/RegionProgramming.cpp, update/ReadBack.cpp,
//                             update/VersionCheck.cpp), the report (update/OperationReport.h) and
//                             discovery; each step is told to an OperationView;
//   this class                the window's handlers (start-up, clicks, discovery's lists, closing)
//                             and the window's OperationView: every step drawn with its texts,
//                             controls and boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/DialogHost.h"
#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "platform/Timing.h"
#include "report/TraceLog.h"
#include "update/OperationView.h"
#include "update/UpdateSession.h"

// The window's report to support (report/SupportReport.h), asked for by the user's environment:
// written after every operation into path, with the trace the window's MIDI services gave pTrace
// (nullptr: none). onFailure hears why a report could not be written (any thread).
struct SupportReportRequest {
  std::string path;
  CTraceLog* pTrace = nullptr;
  std::function<void(const std::string& reason)> onFailure;
};

class CTarnUpdatorDlg final : public OperationView, public DialogHandler, public CUpdateSession {
 public:
  CTarnUpdatorDlg(MidiServices& midi, const ImageStore& images, const TimingTable& timing, int nInstance);
  // Joins the receive thread and the worker (both told to end by OnDestroy) while the window's
  // view still exists: the worker may be telling it a last step.
  ~CTarnUpdatorDlg() override;

  // DialogHandler
  bool OnInitDialog(DialogWindow& window) override;
  bool OnCommand(int nId) override;
  bool OnSysCommand(std::uint32_t nId, std::intptr_t lParam) override;
  void OnDestroy() override;

  void OnExecute();
  void OnVersionCheck();
  void OnRescanDevice();

  // Device discovery: the lists filled, the pair selected, the device text set.
  void ScanDevices();

  // Asks for the report to support after every operation; before the window opens.
  void RequestSupportReport(SupportReportRequest request) { m_supportReport = std::move(request); }

  // OperationView: each step as the window shows it.
  void OperationStarted(OperationKind kind) override;
  void RegionBegins(int nRow, int nRows) override;
  void StatusChanged(int nStringId) override;
  void EraseProgress(EraseStep step) override;
  void WriteBegins(int nTotal) override;
  void BlockSending(int nOffset, int nTotal) override;
  void BytesAcknowledged(int nAcked) override;
  void ProgressCleared() override;
  void ErrorRaised(int nStringId) override;
  void VersionsRead(const OperationReport& report) override;
  void OperationEnded(bool bUpdateCompleted) override;

 private:
  // "Execute" and "Version Check": one start, the window's refusal of a click while one runs.
  void OnStart(OperationKind kind);
  void ApplyFollowUpRule();
  // The operation has ended: its report to support, when asked for.
  void OnOperationReported(const OperationReport& report) override;

  DialogWindow* m_pWindow = nullptr;
  SupportReportRequest m_supportReport;
};
