// updater-cli's commands on the core's sessions: list, version, update (with --verify and --all).
// Portable: the platform gives the MIDI services, the images, the console and the output channels.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ImageStore.h"
#include "platform/MidiServices.h"
#include "platform/Timing.h"
#include "report/SupportReport.h"
#include "report/TraceLog.h"
#include "apps/updater-cli/CliOptions.h"
#include "apps/updater-cli/OutputChannel.h"
#include "apps/updater-cli/Reporter.h"

// How long --verify waits for a device that restarts after the update, and how often it looks.
struct VerifyTiming {
  std::chrono::milliseconds rescanLimit{30000};
  std::chrono::milliseconds rescanInterval{500};
};

struct CliEnvironment {
  CliEnvironment(MidiServices& midiIn, const ImageStore& imagesIn, COutputChannel& outIn, COutputChannel& errIn,
                 OutputForm formIn = OutputForm::Plain)
      : midi(midiIn), images(imagesIn), out(outIn), err(errIn), form(formIn) {}

  MidiServices& midi;
  const ImageStore& images;
  COutputChannel& out;  // standard output
  COutputChannel& err;  // standard error (questions, -v trace)
  OutputForm form = OutputForm::Plain;
  std::function<int()> terminalWidth;  // columns now (the terminal may be resized); 0: unknown
  bool bCanAsk = false;                // standard input is a terminal
  // MIDI services of its own for each unit of `update --all` (its own client of the MIDI system,
  // as a program of its own would have); nothing: the units share midi.
  std::function<std::unique_ptr<MidiServices>()> openMidi;
  std::function<bool()> interrupted;                       // Ctrl-C and the like
  std::function<std::optional<std::string>()> readAnswer;  // a line from the terminal
  const UnitTap* pUnit = nullptr;                          // this run is one unit of `update --all`
};

// What `--version` says after the program's own version: the firmware the program carries, one
// line per image written by an update ("carries MAIN firmware 1.12"), or that an image is missing.
std::string CarriedFirmwareText(const ImageStore& images);

// Whether the carried firmware's tag is later than the device's, for --if-newer: tags of numbers
// and dots ("1.10" < "1.12" < "2.0") compared number by number. A device tag that is no version
// (erased or blank flash) is older than any; a carried tag that is no version is never newer.
bool CarriedIsNewer(const std::string& carried, const std::string& device);

// One interface attached: unit k carries the suffix " (k)" (none for k = 1).
struct Interface {
  int nUnit = 0;
  std::string inName;
  std::string outName;
};

class CCli {
 public:
  CCli(CliEnvironment env, CliOptions options);
  ~CCli();
  // Runs the command; returns the exit code.
  int Run();

  // Every interface attached, by the window's own port matching (instances 1-20), on the port
  // names alone: no session is opened.
  static std::vector<Interface> FindInterfaces(MidiServices& midi, std::vector<Discovery>* pInstances = nullptr);

 private:
  int List();
  int Version();
  int Update();
  int UpdateAll();
  // `report FILE`: a version check, then the report to support.
  int Report();
  // One unit of UpdateAll, on its own thread: `update --in --out --yes` with the run's options.
  int UpdateUnit(const Interface& device, const UnitTap& tap);
  // Asks before an update; an outcome when it must not go on.
  std::optional<Outcome> Confirm(const std::vector<std::string>& devices, std::string& message);
  RunResult Verify();
  RunResult VerifyFull(CCliSession& session, RunObserver& observer);
  int Finish(Outcome outcome, const std::string& message, CJsonLine extra = {});
  // What the report to support says of the device and of the command's operation, as they become known.
  void NoteDiscovery(const Discovery& discovery);
  void NoteOperation(const OperationReport& report);
  void NoteTags(const OperationReport& report);
  // Writes the report to support with the command's outcome: the reason when it was not written.
  // (Nothing: the command has not ended yet.)
  std::optional<std::string> WriteReport(std::optional<Outcome> outcome, const std::string& message);

  CliEnvironment m_env;
  CliOptions m_o;
  TimingTable m_timing;
  VerifyTiming m_verifyTiming;
  std::unique_ptr<COutputChannel> m_pTraceFile;
  std::unique_ptr<MidiServices> m_pTracing;
  // The report to support (report FILE, --report FILE): the trace it carries and what it says.
  std::unique_ptr<CTraceLog> m_pTraceLog;
  SupportDevice m_reportDevice;
  OperationReport m_reportOperation;
  MidiServices* m_pMidi;
  CReporter m_reporter;
};
