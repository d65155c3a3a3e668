// The main window's logic: ports, reply state, handlers and workers. It draws nothing itself; it
// drives a DialogWindow by control ID (see platform/DialogHost.h). The operations are spread over
// the subsystem folders: midi/ScanDevices.cpp, midi/SendSysex.cpp, protocol/SendOperations.cpp,
// protocol/ProcessReplies.cpp, update/RegionProgramming.cpp, update/UpdateThreadProc.cpp,
// update/VersionCheck.cpp; this class's own operations are in app/CTarnUpdatorDlg.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "app/OperationReport.h"
#include "midi/CMidiInPort.h"
#include "midi/CMidiOutPort.h"
#include "platform/DialogHost.h"
#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "platform/Sync.h"
#include "platform/Timing.h"
#include "protocol/Messages.h"

// Reply codes.
constexpr std::int32_t REPLY_OK = 0;
constexpr std::int32_t REPLY_READ_FAILED = 1;
constexpr std::int32_t REPLY_NOT_UPDATE_MODE = 11;
constexpr std::int32_t REPLY_CANCELLED = 255;

// Kinds of answer, as bits of a mask. Answers carry no address, so a wait takes only the kinds its
// command can be answered with; an answer of another kind (one that came too late for an earlier
// command) changes no reply state and wakes nobody.
constexpr std::uint32_t REPLY_KIND_STATUS = 0x1;    // StatusMessage
constexpr std::uint32_t REPLY_KIND_BLOCK = 0x2;     // block acknowledgement
constexpr std::uint32_t REPLY_KIND_READ = 0x4;      // ReadMemoryReply
constexpr std::uint32_t REPLY_KIND_IDENTITY = 0x8;  // IdentityReply
constexpr std::uint32_t REPLY_KIND_ANY = 0xF;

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
  // Reads nLength bytes of flash from nAddress into g_ReadBuffer with one ReadMemory, answered in
  // one reply or several; each reply is awaited up to waitPerReply. REPLY_OK when all of them
  // arrived intact, READ_TIMED_OUT, REPLY_CANCELLED, or the code of a rejected reply or of a
  // StatusMessage the device answered with. Shows nothing.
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
  std::unique_ptr<CEvent> m_pReplyEvent;
  std::atomic<std::int32_t> m_nReplyCode{0};
  std::atomic<std::uint8_t> m_nDeviceModel{0};
  std::atomic<std::int32_t> m_bBusy{0};
  std::atomic<std::int32_t> m_bReceiving{0};
  // The kinds of answer the dispatcher takes (REPLY_KIND_...); set by a worker before each command.
  std::atomic<std::uint32_t> m_nReplyKinds{REPLY_KIND_ANY};

 private:
  // Called by a worker right before it sends a command whose answer it will wait for: from now on
  // only answers of these kinds count, and any answer that arrived before the command is
  // discarded (so a late answer to an earlier command can't satisfy this wait).
  void ExpectReply(std::uint32_t nKinds);
  // One block of ProgramRegion: sends it until it is acknowledged, with the status line and the
  // retry rules of programming. nOffset/nTotal are for the status line. 0 when acknowledged, -1
  // when it failed (box shown, FinishOperation called) or the window is closing. A wait that
  // timed out (or a send that failed) leaves an answer that may still come and be taken for a
  // later block's: nUncertainFrom is then lowered to this block's offset.
  int ProgramBlock(const std::uint8_t* pData, std::uint32_t nAddress, std::int32_t nLength, std::int32_t nOffset,
                   std::int32_t nTotal, std::int32_t& nUncertainFrom);
  // Reads the blocks of a programmed region from nFrom on back from the device and writes again
  // those that differ from the image, until all are equal. 0 when they are; -1 when reading back
  // failed or a block stayed different (box shown, FinishOperation called) or on closing.
  int VerifyRegion(const std::uint8_t* pImage, std::uint32_t nAddress, std::int32_t nFrom, std::int32_t nTotal);
  // 0 when the block reads back equal to pExpected, 1 when it differs, -1 when it could not be
  // read (box shown, FinishOperation called) or on closing.
  int CompareBlock(const std::uint8_t* pExpected, std::uint32_t nAddress, std::int32_t nLength);
  // Waits for the reply event; false on time-out. Once the window is closing it returns true at
  // once, and ReplyCode() reads REPLY_CANCELLED.
  bool WaitReply(std::chrono::milliseconds timeout);
  std::int32_t ReplyCode() const;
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
