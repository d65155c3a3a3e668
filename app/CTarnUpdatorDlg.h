// The main window's logic: ports, reply state, handlers and workers. It draws nothing itself; it
// drives a DialogWindow by control ID (see platform/DialogHost.h). The operations are spread over
// the subsystem folders: midi/ScanDevices.cpp, midi/SendSysex.cpp, protocol/SendOperations.cpp,
// protocol/ProcessReplies.cpp (with the answer ledger, protocol/ReplyLedger.h),
// update/RegionProgramming.cpp, update/ReadBack.cpp (proving written blocks),
// update/UpdateThreadProc.cpp, update/VersionCheck.cpp; this class's own operations are in
// app/CTarnUpdatorDlg.cpp, its report in app/OperationReport.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "app/OperationReport.h"
#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "platform/DialogHost.h"
#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "platform/Sync.h"
#include "platform/Timing.h"
#include "protocol/Messages.h"
#include "protocol/ReplyLedger.h"

// ReadFlash's result when no answer came in time (the other results are reply codes).
constexpr std::int32_t READ_TIMED_OUT = -1;

// Read-back state, filled by the dispatcher.
constexpr std::size_t READ_BUFFER_SIZE = 0x58E000;
extern std::uint8_t g_ReadBuffer[READ_BUFFER_SIZE];
extern std::atomic<std::int32_t> g_nReadTotal;

class CTarnUpdatorDlg final : public DialogHandler {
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
  void FinishOperation();
  void EnableExecute(std::uint8_t bEnable);
  void ResetProgressDisplay();

  // Device discovery.
  void ScanDevices();
  // Output.
  int SendSysex(const std::uint8_t* pData, std::uint32_t nLength);
  // The send operations of the device commands: 0 when sent, -1 when not.
  int SendIdentityRequest();
  int SendIdentityReply();
  int SendStatus();
  int SendStartUpdate();
  int SendFinishUpdate();
  int SendWriteBlock(std::uint8_t nModel, const std::uint8_t* pData, std::uint32_t nAddress, int nLength);
  int SendEraseRange(std::uint8_t nModel, std::uint32_t nAddress, std::uint32_t nSize);
  int SendReadMemory(std::uint32_t nAddress, std::uint32_t nLength);
  // The dispatcher.
  void ProcessReplies();
  void DispatchMessage(const std::uint8_t* m, std::uint32_t nLength);
  static void ReceiveThreadProc(CTarnUpdatorDlg* pDlg);
  // Erasing and programming.
  int UpdateRegions();
  int EraseRegion(std::int32_t nAddress, std::int32_t nLength);
  int ProgramRegion(std::int32_t nAddress, std::int32_t nLength, std::int32_t nImageId);
  // Reads nLength bytes of flash from nAddress into g_ReadBuffer with one ReadMemory, answered by
  // one reply of exactly nLength data bytes (a reply of another length is a late one and is not
  // taken), awaited up to waitPerReply. REPLY_OK when it arrived intact, READ_TIMED_OUT,
  // REPLY_CANCELLED, or the code of a rejected reply or of a StatusMessage the device answered
  // with (REPLY_READ_FAILED for a status 0, which brings no data). Shows nothing.
  std::int32_t ReadFlash(std::uint32_t nAddress, std::uint32_t nLength, std::chrono::milliseconds waitPerReply);
  // The workers.
  static void UpdateThreadProc(CTarnUpdatorDlg* pDlg);
  static void VersionCheckThreadProc(CTarnUpdatorDlg* pDlg);
  int ReadDeviceVersion(int nArea, char* szText /* 7 bytes */);
  int GetImageVersion(int nArea, char* szText /* 5 bytes */);

  // What the running or last operation did (see app/OperationReport.h); any thread.
  OperationReport Report() const { return m_report.Snapshot(); }
  OperationReport WaitReport(std::uint64_t nSeq, std::chrono::milliseconds timeout) const {
    return m_report.WaitChange(nSeq, timeout);
  }

  // Members, in the order of the window's data model.
  CMidiInPort m_midiIn;
  CMidiOutPort m_midiOut;
  // The reply event, with an account of every answer (protocol/ReplyLedger.h).
  std::unique_ptr<CReplyLedger> m_pReplyEvent;
  std::atomic<std::int32_t> m_nReplyCode{0};
  std::atomic<std::uint8_t> m_nDeviceModel{0};
  std::atomic<std::int32_t> m_bBusy{0};
  std::atomic<std::int32_t> m_bReceiving{0};

 private:
  // Called by a worker right before it sends a command whose answer it will wait for: opens the
  // ledger's wait for answers of these kinds (a read: of exactly nReadLength data bytes).
  void ExpectReply(std::uint32_t nKinds, std::uint32_t nReadLength = 0);
  // One block of ProgramRegion: sends it until it is acknowledged, with the status line and the
  // retry rules of programming. nOffset/nTotal are for the status line. 0 when acknowledged, -1
  // when it failed (box shown, FinishOperation called) or the window is closing.
  int ProgramBlock(const std::uint8_t* pData, std::uint32_t nAddress, std::int32_t nLength, std::int32_t nOffset,
                   std::int32_t nTotal);
  // Proves a programmed region by reading it back: every block that differs from the image is
  // written again (bMayRewrite) and read again, in bounded rounds. 0 when the whole region reads
  // back equal to the image; -1 when it does not (box shown, FinishOperation called), when the
  // proof could not be completed ("could not be confirmed", box shown) or on closing.
  int ProveRegion(const std::uint8_t* pImage, std::uint32_t nAddress, std::int32_t nTotal, bool bMayRewrite);
  // Reads [nFrom, nTo) of the region back in reads of the probed size and marks the blocks that
  // differ from the image. 0 when read, -1 when a read failed too often or on closing.
  int ReadBackRange(const std::uint8_t* pImage, std::uint32_t nAddress, std::int32_t nFrom, std::int32_t nTo,
                    std::vector<bool>& differs);
  // The largest read the device answers, 2048 bytes halved down to 4; 0 when none.
  std::uint32_t FindReadSize(std::uint32_t nAddress);
  // The length of the next proof read: the read size less 0, 4, 8, ... in turn, so that a reply
  // that comes late for the read before is of another length than the one awaited.
  std::uint32_t NextReadLength();
  // Whether every status and block answer since the update began was accounted for.
  int UnaccountedAnswers() const;
  // Proves the program rows of the region table without writing (after FinishUpdate).
  int ProveProgrammedRows();
  void EndUnconfirmed();
  // Waits for the reply event; false on time-out. Once the window is closing it returns true at
  // once, and ReplyCode() reads REPLY_CANCELLED.
  bool WaitReply(std::chrono::milliseconds timeout);
  // The code of the answer the last WaitReply took (REPLY_CANCELLED once the window is closing).
  std::int32_t ReplyCode() const;
  // The answer the last WaitReply took.
  LedgerAnswer m_lastAnswer;
  // The proof's read size for this update (0: not probed yet) and the count of proof reads.
  std::uint32_t m_nReadSize = 0;
  bool m_bReadSizeProbed = false;
  std::uint32_t m_nReadSerial = 0;
  bool IsClosing() const { return m_closing.IsSignalled(); }
  // A pause that ends early when the window closes.
  void Pause(std::chrono::milliseconds duration);
  // An error box with caption "Error" and the error icon, text from the string table.
  void ErrorBox(int nStringId);
  void RefuseClick(OperationKind kind, int nStringId);
  void SetPhase(OperationPhase phase) {
    m_report.Change([phase](OperationReport& r) { r.phase = phase; });
  }
  void StartWorker(void (*pThreadProc)(CTarnUpdatorDlg*));
  void ApplyFollowUpRule();

  const ImageStore& m_images;
  const TimingTable& m_timing;
  const int m_nInstance;
  DialogWindow* m_pWindow = nullptr;
  CEvent m_closing{true, false};      // set by OnDestroy; ends pauses at once
  std::thread m_receiveThread;
  std::thread m_worker;
  COperationRecorder m_report;
};
