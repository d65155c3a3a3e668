// The main window's logic. It draws nothing itself; it drives a DialogWindow by control ID (see
// platform/DialogHost.h). What it is built from, bottom up:
//   protocol/DeviceLink.h     the ports, the reply state, the send operations and the dispatcher
//                             (protocol/SendOperations.cpp, protocol/ProcessReplies.cpp, with the
//                             answer ledger, protocol/ReplyLedger.h);
//   update/UpdateSession.h    the operations and their workers (update/UpdateThreadProc.cpp,
//                             update/RegionProgramming.cpp, update/ReadBack.cpp,
//                             update/VersionCheck.cpp) and the report (update/OperationReport.h);
//   this class                the window's handlers: start-up, clicks, device discovery (with the
//                             port matching of midi/ScanDevices.h), closing.
#pragma once

#include <cstdint>
#include <thread>

#include "platform/DialogHost.h"
#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "platform/Timing.h"
#include "update/UpdateSession.h"

class CTarnUpdatorDlg final : public CUpdateSession, public DialogHandler {
 public:
  CTarnUpdatorDlg(MidiServices& midi, const ImageStore& images, const TimingTable& timing, int nInstance);
  // Joins the receive thread and the worker; both have been told to end by OnDestroy.
  ~CTarnUpdatorDlg() override;

  // DialogHandler
  bool OnInitDialog(DialogWindow& window) override;
  bool OnCommand(int nId) override;
  bool OnSysCommand(std::uint32_t nId, std::intptr_t lParam) override;
  void OnDestroy() override;

  void OnExecute();
  void OnVersionCheck();
  void OnRescanDevice();

  // Device discovery.
  void ScanDevices();

 private:
  void RefuseClick(OperationKind kind, int nStringId);
  void StartWorker(void (*pThreadProc)(CUpdateSession*));
  void ApplyFollowUpRule();

  std::thread m_receiveThread;
  std::thread m_worker;
};
