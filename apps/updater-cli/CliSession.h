// One run of the window logic (CTarnUpdatorDlg, unchanged) on the console host, for one device:
// discovery as the window does it, then "Execute" or "Version Check" clicked and followed to its
// end. The outcome is what the logic records in its operation report (phase, bytes, the string
// number of its error box, completion, tags), never read back from the window's texts.
// updater-cli's commands are built from these sessions.
//
// A session belongs to the thread that made it (it plays the window's GUI thread). Destroying it
// closes the window (the logic's own cancel) and joins the logic's threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update/OperationReport.h"
#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "platform/Timing.h"
#include "apps/updater-cli/ConsoleWindow.h"
#include "apps/updater-cli/Outcome.h"

class CTarnUpdatorDlg;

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
  std::string message;                  // the window's device text, or why a named pair was not found
  std::string inName;                   // the pair chosen (when found)
  std::string outName;
  std::vector<std::string> inputs;  // every port, as the program presents it
  std::vector<std::string> outputs;
};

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

class CCliSession {
 public:
  CCliSession(MidiServices& midi, const ImageStore& images, const TimingTable& timing, DeviceChoice choice);
  ~CCliSession();
  CCliSession(const CCliSession&) = delete;
  CCliSession& operator=(const CCliSession&) = delete;

  // Opens the window (start-up warning, discovery) and, for a named pair, selects it.
  Discovery Open();
  // "Rescan Device", then the named pair again.
  Discovery Rescan();
  // Clicks "Execute" (IDOK) or "Version Check" (IDC_VERSIONCHECK) and follows the operation to its
  // end. A stop request ends an update after the block under way (other phases at once): the
  // window is closed, as a user closing it would, and the result says what the device holds.
  RunResult Run(int nButton, RunObserver& observer);
  // After a completed version check (its identity known, the ports still open): reads nLength
  // bytes of flash from nAddress with the window logic's ReadFlash, in pieces, into out. Success,
  // TimeoutRead, TransferError (a read the device refused or that arrived damaged), or
  // Interrupted (a stop request closes the window).
  RunResult ReadBack(std::uint32_t nAddress, std::uint32_t nLength, std::vector<std::uint8_t>& out,
                     RunObserver& observer);
  // Whether an update compares the whole written area with the image before it finishes, also
  // when nothing is in doubt (--verify=full).
  void RequireWholeContent(bool bOn);
  // Closes the window; a run can't be started afterwards.
  void Close();

  const WindowState State() const { return m_window.State(); }
  // True while an update or version check of the window logic is running.
  bool Busy() const;

 private:
  Discovery Discover();
  // Waits (bounded) for the worker to end after the window was closed; the report as it then is.
  OperationReport WaitWorkerEnd(std::chrono::milliseconds limit) const;

  const TimingTable& m_timing;
  DeviceChoice m_choice;
  CConsoleWindow m_window;
  std::unique_ptr<CTarnUpdatorDlg> m_pDlg;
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
// A version check's tags of area nArea (BOOT, UPDATER, MAIN) as text: the device's and the image's.
std::string DeviceTag(const OperationReport& report, int nArea);
std::string ImageTag(const OperationReport& report, int nArea);
// The "Version Information" text the window shows, composed from the report's tags.
std::string VersionText(const OperationReport& report);
