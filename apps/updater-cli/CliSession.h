// One device's session of updater-cli: the operations of the core (CUpdateSession, the same as
// the window's) without a window. Discovery by the window's rule (or a port pair named exactly),
// then an update or a version check started and followed to its end. The outcome is what the
// session records in its operation report (phase, bytes, the string of its error, completion,
// tags); the session is its own OperationView and shows nothing while a step happens.
// updater-cli's commands are built from these sessions.
//
// A session belongs to the thread that made it. Destroying it closes the core's session (its own
// cancel) and joins its threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update/OperationReport.h"
#include "update/OperationView.h"
#include "update/UpdateSession.h"
#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "platform/Timing.h"
#include "apps/updater-cli/Outcome.h"

// Which device a session works with: the window's rule for copy nInstance, or a port pair named
// exactly (as `list` shows the names).
struct DeviceChoice {
  int nInstance = 1;
  std::string inName;
  std::string outName;
  bool ByName() const { return !inName.empty() || !outName.empty(); }
};

struct Discovery {
  Outcome outcome = Outcome::NoDevice;  // Success: a device was found
  std::string message;                  // the device text of the window, or why a named pair was not found
  std::string inName;                   // the pair chosen (when found)
  std::string outName;
  std::vector<std::string> inputs;  // every port, as the program presents it
  std::vector<std::string> outputs;
};

// A discovery's outcome and the device text of the window for a verdict of the discovery rule.
Discovery DiscoveryOf(DiscoveryVerdict verdict);

// Where an update (or a version check) stands: the phases of the operation report.
using Phase = OperationPhase;
inline const char* PhaseName(Phase phase) { return OperationPhaseName(phase); }

struct RunResult {
  Outcome outcome = Outcome::Failure;
  std::string message;            // the box or status text; for an interruption, what state the device is in
  Phase phase = Phase::Identify;  // where it ended (Done: completed)
  int nBytesWritten = 0;          // acknowledged bytes of the image (an update)
  int nBytesTotal = 0;
  OperationReport report;  // the operation's report as it ended (a version check: its tags)
};

// What a run reports while it goes, on the session's thread.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The report as it stands, and the phase to show (the phases shown only go forward).
  virtual void OnReport(const OperationReport& report, Phase phase) = 0;
  // Polled at least every 100 ms: true once the user has asked to stop.
  virtual bool StopRequested() = 0;
};

class CCliSession final : private OperationView {
 public:
  CCliSession(MidiServices& midi, const ImageStore& images, const TimingTable& timing, DeviceChoice choice);
  ~CCliSession();
  CCliSession(const CCliSession&) = delete;
  CCliSession& operator=(const CCliSession&) = delete;

  // Starts answering the device and discovers it (for a named pair, finds it).
  Discovery Open();
  // Discovers the device again, as "Rescan Device" does.
  Discovery Rescan();
  // Starts an update or a version check on the pair found and follows it to its end. A stop
  // request ends an update after the block under way (other phases at once), and the result says
  // what the device holds.
  RunResult Run(OperationKind kind, RunObserver& observer);
  // After a completed version check (its identity known, the ports still open): reads nLength
  // bytes of flash from nAddress with the session's ReadFlashInto, in pieces, into out. Success,
  // TimeoutRead, TransferError (a read the device refused or that arrived damaged), or
  // Interrupted (a stop request closes the session).
  RunResult ReadBack(std::uint32_t nAddress, std::uint32_t nLength, std::vector<std::uint8_t>& out,
                     RunObserver& observer);
  // Whether an update compares the whole written area with the image before it finishes, also
  // when nothing is in doubt (--verify=full).
  void RequireWholeContent(bool bOn);
  // Closes the session; a run can't be started afterwards.
  void Close();

  // True while an update or version check is running.
  bool Busy() const;

 private:
  Discovery Discover();
  // Waits (bounded) for the worker to end after the session was closed; the report as it then is.
  OperationReport WaitWorkerEnd(std::chrono::milliseconds limit) const;

  // OperationView: nothing is shown while a step happens; the run reads the report.
  void OperationStarted(OperationKind /*kind*/) override {}
  void RegionBegins(int /*nRow*/, int /*nRows*/) override {}
  void StatusChanged(int /*nStringId*/) override {}
  void EraseProgress(EraseStep /*step*/) override {}
  void WriteBegins(int /*nTotal*/) override {}
  void BlockSending(int /*nOffset*/, int /*nTotal*/) override {}
  void BytesAcknowledged(int /*nAcked*/) override {}
  void ProgressCleared() override {}
  void ErrorRaised(int /*nStringId*/) override {}
  void VersionsRead(const OperationReport& /*report*/) override {}
  void OperationEnded(bool /*bUpdateCompleted*/) override {}

  const TimingTable& m_timing;
  DeviceChoice m_choice;
  // The pair the last discovery chose (positions in the listing; -1: none).
  int m_nOut = -1;
  int m_nIn = -1;
  std::unique_ptr<CUpdateSession> m_pSession;
};

// The outcome of an operation whose worker has ended, from its report alone (seen: the furthest
// phase it was seen in before its end).
RunResult OutcomeOfReport(const OperationReport& report, Phase seen);
// What an operation that ended because the interface was disconnected (OperationReport's
// bDeviceLost) says: what the flash now holds and what to do.
std::string DisconnectedText(const OperationReport& report);
// What an update stopped by the user leaves on the device, from the phase it was stopped in and
// its report once the worker had ended.
RunResult InterruptedResult(const OperationReport& report, Phase stoppedIn);
