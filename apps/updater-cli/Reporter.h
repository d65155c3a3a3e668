// What updater-cli tells the person or the program that runs it. Three forms:
//  - Terminal: one progress line per device, redrawn in place (phase, bytes, percent, rate, ETA);
//  - Plain (output is not a terminal): a line per phase and per tenth of the image written (or,
//    while proving, read back);
//  - Json: one object per line: "device", "phase", "progress" (at most 10 per second),
//    "message", "versions", "result" (with the exit code and message), "port", "instance", "unit".
// Everything goes through an output channel, so nothing here waits for the reader. Each object or
// line is one write to the channel, so lines from several threads never mix.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "apps/updater-cli/CliSession.h"
#include "apps/updater-cli/Json.h"
#include "apps/updater-cli/OutputChannel.h"

enum class OutputForm { Terminal, Plain, Json };

// Progress of one device, as a line and as figures. The bytes are the image's acknowledged bytes
// while writing (and after), the bytes read back while proving; no other phase has bytes.
struct ProgressFigures {
  Phase phase = Phase::Identify;
  int nBytes = 0;
  int nTotal = 0;
  double fRate = 0;  // bytes per second while writing or reading back
  double fEtaSeconds = -1;
};
// "writing MAIN  1.20 / 1.60 MiB  75%  85.3 KiB/s  ETA 0:05"
std::string FormatProgress(const ProgressFigures& figures);
const char* PhaseText(Phase phase);

// True for the phases whose figures are bytes (see ProgressFigures).
bool PhaseHasBytes(Phase phase);

// Turns operation reports into figures: the rate counts from the first report of the writing
// (or proving) phase.
// The version of the JSON output's layout, in every "result" line: raised when a member changes
// its meaning or kind. 2: what is missing is null ("eta", a tag of an image not carried).
constexpr int JSON_SCHEMA_VERSION = 2;

class CProgressMeter {
 public:
  ProgressFigures Update(const OperationReport& report, Phase phase);

 private:
  Phase m_ratePhase = Phase::Idle;  // the phase the rate is counted for
  std::chrono::steady_clock::time_point m_rateStart{};
  int m_nRateStartBytes = 0;
};

// One unit of `update --all`, run on a thread of its own: its reporter (in Json form) starts each
// object with "unit" and writes it only when the run's own output is JSON; its progress and its
// result go to the run's board.
struct UnitTap {
  int nUnit = 0;
  bool bForward = false;
  std::function<void(const ProgressFigures&)> progress;
  std::function<void(Outcome, const std::string&)> result;
};

class CReporter {
 public:
  CReporter(OutputForm form, COutputChannel& out, std::function<int()> terminalWidth = {},
            const UnitTap* pUnit = nullptr);

  OutputForm Form() const { return m_form; }
  // The device a command will work with.
  void Device(const DeviceChoice& choice, const Discovery& discovery);
  // A state of the running operation (called at every change; rate-limits itself).
  void Progress(const ProgressFigures& figures);
  // A line for the person (Json: a "message" object); none when quiet.
  void Message(const std::string& text);
  // What the command was asked for (the version report, the --all table): written also when quiet.
  void Report(const std::string& text);
  // -q: in the forms for a person, no device line, progress or messages; the result, what the
  // command reports and errors stay. No effect on Json.
  void SetQuiet(bool bQuiet) { m_bQuiet = bQuiet; }
  // The MIDI system the command talks through (JACK, ALSA sequencer, WinMM ...): named with the
  // hint of an outcome where the device was not reached, and in every JSON result.
  void SetMidiSystem(std::string name) { m_midiSystem = std::move(name); }
  // Any JSON object in Json form; nothing otherwise.
  void Object(const CJsonLine& line);
  // The end of the command: its outcome, exit code and message.
  void Result(Outcome outcome, const std::string& message, CJsonLine extra = {});
  // Ends a progress line that is being redrawn, so that what follows starts on its own line.
  void EndLine();

 private:
  void WriteJson(const CJsonLine& line);

  OutputForm m_form;
  COutputChannel& m_out;
  std::function<int()> m_terminalWidth;
  bool m_bQuiet = false;
  std::string m_midiSystem;
  const UnitTap* m_pUnit;
  bool m_bLineOpen = false;
  Phase m_lastPhase = Phase::Done;
  bool m_bAnyPhase = false;
  int m_nLastTenth = -1;
  // The last figure (all bytes) has been sent: of the write, of the read-back.
  bool m_bLastSent[2] = {false, false};
  std::chrono::steady_clock::time_point m_lastProgress{};
};

// A device's message text on one line (the window's texts hold "\r\n").
std::string OneLine(const std::string& text);
