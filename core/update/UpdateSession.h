// The operations on one device: the update and the version check (each run by a worker thread),
// with the erasing, programming and read-back proof they use, the report of what each operation
// did, and the discovery of the device's ports. A session shows nothing itself: it tells an
// OperationView (update/OperationView.h) each step it takes, and records it in its report. The
// window logic (app/CTarnUpdatorDlg.h) is a session with a window as its view; updater-cli
// (apps/updater-cli/CliSession.h) is a session with a view of its own. The link to the device
// (ports, reply state, send operations, dispatcher) is protocol/DeviceLink.h.
//
// Where each part is: update/UpdateThreadProc.cpp (the update), update/RegionProgramming.cpp
// (erasing, sending each block until acknowledged), update/FlashEvidence.cpp (what must be read
// back before success), update/ReadBack.cpp (comparing the whole written content),
// update/VersionCheck.cpp (the version check), update/UpdateSession.cpp (starting, stopping and
// ending an operation, waits, discovery), update/OperationReport.h (the report).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "platform/Sync.h"
#include "platform/Timing.h"
#include "midi/ScanDevices.h"
#include "protocol/DeviceLink.h"
#include "update/OperationReport.h"
#include "update/OperationView.h"

// ReadFlash's result when no answer came in time (the other results are reply codes).
constexpr std::int32_t READ_TIMED_OUT = -1;

// What discovery found: which of the listed ports are the device's, by the port-name rule of the
// session's instance (FindDevicePair, midi/ScanDevices.h).
struct DeviceDiscovery {
  std::vector<std::string> outputs;  // every port as the services name it (system code page)
  std::vector<std::string> inputs;
  DiscoveryVerdict verdict = DiscoveryVerdict::None;
  int nOut = -1;  // the device's pair, when found
  int nIn = -1;
};

class CUpdateSession : public CDeviceLink {
 public:
  CUpdateSession(MidiServices& midi, const ImageStore& images, const TimingTable& timing, int nInstance,
                 OperationView& view);
  // Closes the session and joins its threads. Virtual: the window derives from it, and a session
  // may be held by its base (updater-cli's).
  virtual ~CUpdateSession();

  // Starts the receive thread, which answers the device by itself from now on.
  void StartReceiving();
  // Ends the session: every wait and pause ends at once, the ports are closed, the threads are
  // told to end (Join waits for them). An operation under way ends without a box. Idempotent.
  void Close();
  void Join();

  // Lists the ports and finds the device's pair.
  DeviceDiscovery DiscoverDevice() const;

  // Starts an operation on output port nOut and input port nIn (positions in the listing): opens
  // both afresh, tells the view, and starts its worker. 0 when started; otherwise the string of
  // why not: IDS_IN_PROGRESS while one runs (nothing recorded, nothing shown), or a port that
  // could not be opened (an operation that ended at once with that error).
  int StartOperation(OperationKind kind, int nOut, int nIn);
  // Asks the running operation to stop: an update that is writing stops after the block under
  // way has its answer, any other step at once. The operation ends without a box, as on Close,
  // and the session can't start another.
  void RequestStop();

  void FinishOperation(bool bUpdateCompleted = false);
  void ResetProgressDisplay();

  // Erasing and programming.
  int UpdateRegions();
  int EraseRegion(std::int32_t nAddress, std::int32_t nLength);
  int ProgramRegion(std::int32_t nAddress, std::int32_t nLength, std::int32_t nImageId);
  // Reads nLength bytes of flash from nAddress and appends them to out, in reads of at most
  // nPiece bytes, each awaited up to waitPerRead. REPLY_OK, or the first read's other result.
  std::int32_t ReadFlashInto(std::uint32_t nAddress, std::uint32_t nLength, std::uint32_t nPiece,
                             std::chrono::milliseconds waitPerRead, std::vector<std::uint8_t>& out);
  // Reads nLength bytes of flash from nAddress into m_ReadBuffer with one ReadMemory, answered by
  // one reply of exactly nLength data bytes (a reply of another length is a late one and is not
  // taken), awaited up to waitPerReply. REPLY_OK when it arrived intact, READ_TIMED_OUT,
  // REPLY_CANCELLED, or the code of a rejected reply or of a StatusMessage the device answered
  // with (REPLY_READ_FAILED for a status 0, which brings no data). Shows nothing.
  std::int32_t ReadFlash(std::uint32_t nAddress, std::uint32_t nLength, std::chrono::milliseconds waitPerReply);
  // The workers.
  static void UpdateThreadProc(CUpdateSession* pDlg);
  static void VersionCheckThreadProc(CUpdateSession* pDlg);
  int ReadDeviceVersion(int nArea, char* szText /* 7 bytes */);
  int GetImageVersion(int nArea, char* szText /* 5 bytes */);

  // What the running or last operation did (see update/OperationReport.h); any thread.
  OperationReport Report() const { return m_report.Snapshot(); }
  OperationReport WaitReport(std::uint64_t nSeq, std::chrono::milliseconds timeout) const {
    return m_report.WaitChange(nSeq, timeout);
  }

  std::atomic<std::int32_t> m_bBusy{0};
  bool IsClosing() const { return m_closing.IsSignalled(); }
  int Instance() const { return m_nInstance; }

  // Compare the whole written content with the image before every success, not only after doubt
  // (updater-cli's --verify=full). Set before an operation starts.
  void RequireWholeContent(bool bOn) { m_bWholeContent = bOn; }

 protected:
  // The operation's report once it is final (bEnded), on the thread that ended it: the worker, or
  // the clicking thread for a start refused for a port that would not open. After the view's
  // last step. The window writes its report to support here (app/CTarnUpdatorDlg.h).
  virtual void OnOperationReported(const OperationReport& /*report*/) {}
  // Whether every image the region table writes is the one the build made: its length and its
  // CRC-32 against the build's digest (res/ImageDigests.h).
  bool CarriedImagesIntact() const;
  // The identity handshake both workers begin with: up to three IdentityRequests, each awaited,
  // then the model checked and kept in m_nModelId. 0 when an accepted device answered; -1 when
  // not (box shown, the progress display cleared when bResetDisplay, FinishOperation called) or
  // on closing.
  int IdentifyDevice(bool bResetDisplay);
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
  // The length of the next proof read (ReadLengths in update/Programming.h).
  std::uint32_t NextReadLength();
  // Whether every status and block answer since the update began was accounted for.
  int UnaccountedAnswers() const;
  // Evidence from flash (update/FlashEvidence.cpp). A new update starts with none.
  void BeginEvidence();
  // Before an erase: reads the words whose change will show that the erase was carried out.
  void WatchBeforeErase(std::uint32_t nAddress, std::int32_t nLength);
  // After the erase was answered: 0 when the region reads erased (proven, or in doubt when
  // nothing showed the change), -1 when it is not erased (box shown, FinishOperation called) or
  // on closing.
  int ProveErased(std::uint32_t nAddress, std::int32_t nLength);
  // After the last block has settled: 0 when the region is proven (or, for a device that answers
  // no read, not in doubt), -1 when it is not (box shown, FinishOperation called) or on closing.
  int ProveWritten(const std::uint8_t* pImage, std::uint32_t nAddress, std::int32_t nTotal);
  // One short read per block where the image is written: 0 when every one equals the image, 1
  // when doubt was raised (a read failed or differed), -1 on closing.
  int ProveEveryBlock(const std::uint8_t* pImage, std::uint32_t nAddress, std::int32_t nTotal);
  // One read of evidence, retried: REPLY_OK with the bytes in m_ReadBuffer, or why not.
  std::int32_t ReadEvidence(std::uint32_t nAddress, std::uint32_t nLength);
  std::uint32_t NextEvidenceLength();
  // A reason to compare the whole content; and whether there is any.
  void Doubt();
  bool InDoubt() const;
  // Proves the program rows of the region table without writing (after FinishUpdate).
  int ProveProgrammedRows();
  void EndUnconfirmed();
  // Waits for the reply event; false on time-out. Once the window is closing it returns true at
  // once, and ReplyCode() reads REPLY_CANCELLED.
  bool WaitReply(std::chrono::milliseconds timeout);
  // The code of the answer the last WaitReply took (REPLY_CANCELLED once the window is closing).
  std::int32_t ReplyCode() const;
  // A pause that ends early when the window closes (none at all once the device is lost).
  void Pause(std::chrono::milliseconds duration);
  // The operation fails with this error (a string of the string table): recorded, then shown.
  void ErrorBox(int nStringId);
  // The one way an operation ends on an error: the error, the progress shown cleared when
  // bClearProgress, the operation finished. Returns -1, the steps' result for a failure.
  int Fail(int nStringId, bool bClearProgress = false);
  // A new phase; a stop asked for in a phase other than writing is honoured here.
  void SetPhase(OperationPhase phase);
  // After a block was acknowledged: true (and the operation cancelled) when a stop was asked for.
  bool StopAfterBlock();

  const ImageStore& m_images;
  const TimingTable& m_timing;
  const int m_nInstance;
  OperationView& m_view;
  CEvent m_closing{true, false};  // set when the session closes or stops; ends pauses at once
  COperationRecorder m_report;

 private:
  // The worker of an operation, started by StartOperation once its ports are open.
  void StartWorker(void (*pThreadProc)(CUpdateSession*));
  // An operation that could not start: it ends at once with this error.
  void RefuseStart(OperationKind kind, int nStringId);
  // The cancel of Close and of a stop: waits and pauses end, and no answer counts any more.
  void Cancel();

  std::thread m_receiveThread;
  std::thread m_worker;
  std::atomic<bool> m_bStopRequested{false};
  std::mutex m_closeMutex;  // Close runs on one thread at a time
  // The answer the last WaitReply took.
  LedgerAnswer m_lastAnswer;
  // The proof's read size for this update (0: not probed yet) and the count of proof reads.
  std::uint32_t m_nReadSize = 0;
  bool m_bReadSizeProbed = false;
  std::uint32_t m_nReadSerial = 0;
  // Evidence of this update: reasons for doubt, whether reads are answered, the words that held
  // something before the erase, and the count of evidence reads (for their lengths).
  bool m_bWholeContent = false;
  int m_nDoubts = 0;
  bool m_bReadsAnswered = false;
  bool m_bNoReads = false;
  std::vector<std::uint32_t> m_watchWords;
  std::uint32_t m_nEvidenceSerial = 0;
};
