/*
 * Carries out the command line updater's commands: listing ports and interfaces, reading versions,
 * updating and verifying MAIN, and writing a support report. The constructor sets up timing,
 * tracing and the report's log, then Run picks the command. A device command opens a session,
 * notes what discovery found, runs an operation under an observer and hands its outcome to Finish,
 * which prints the result and gives the exit code. What the Note methods store is what WriteReport
 * later puts into the report, so noting has to come before Finish.
 */
#include "apps/updater-cli/CliCommands.h"

#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "res/Resource.h"
#include "res/Strings.h"
#include "device/DeviceIdentity.h"
#include "midi/ScanDevices.h"
#include "platform/CodePage.h"
#include "report/TraceLog.h"
#include "report/TracingMidiServices.h"
#include "device/FlashMap.h"
#include "device/ImageTag.h"

namespace {

// Follows a run for the reporter; a stop is asked for by Ctrl-C and the like.
class CObserver final : public RunObserver {
 public:
  // Both arguments are kept as references, so the reporter and the function object must outlive
  // the observer. Passing a lambda directly would bind a temporary std::function that is gone
  // after the constructor; the callers pass the one in m_env.
  CObserver(CReporter& reporter, const std::function<bool()>& interrupted)
      : m_reporter(reporter), m_interrupted(interrupted) {}
  void OnReport(const OperationReport& report, Phase phase) override {
    m_reporter.Progress(m_meter.Update(report, phase));
  }
  // An empty function counts as "no stop asked for"; calling it unchecked would throw
  // std::bad_function_call.
  bool StopRequested() override { return m_interrupted && m_interrupted(); }

 private:
  CReporter& m_reporter;
  const std::function<bool()>& m_interrupted;
  CProgressMeter m_meter;
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The result's fields of an operation that ended because the interface was disconnected: that it
// was, and in which phase (the message says it in words).
CJsonLine DisconnectedFields(const OperationReport& report) {
  // Stays empty when no disconnection was noted, so callers can append or pass the line without
  // testing first.
  CJsonLine line;
  if (report.bDeviceLost) line.Add("disconnected", true).Add("disconnected_phase", PhaseName(report.lostPhase));
  return line;
}

// What a completed update's success rests on, read from flash: "every-block" or "whole-content";
// null when the interface answers no read (not read back).
CJsonLine EvidenceFields(const OperationReport& report) {
  CJsonLine line;
  // The key is absent for anything but a completed update, while a completed update that was not
  // read back has it with null. A reader of the JSON can tell the two cases apart.
  if (report.kind != OperationKind::Update || !report.bCompleted) return line;
  if (report.evidence == FlashEvidence::NotReadBack)
    line.Add("evidence", nullptr);
  else
    line.Add("evidence", FlashEvidenceName(report.evidence));
  return line;
}

// A version of MAIN in an update's result: its tag, or null where it is not known.
void AddVersion(CJsonLine& line, const char* szKey, const std::optional<std::string>& version) {
  // The key is written in both cases, so an unknown version shows as null and not as a missing
  // field.
  if (version)
    line.Add(szKey, *version);
  else
    line.Add(szKey, nullptr);
}

// The tag of the MAIN image the program carries; none when it is missing.
std::optional<std::string> CarriedMainTag(const ImageStore& images) {
  // One byte longer than the tag and zeroed, so the text ends in a null when the tag fills all
  // VERSION_TAG_SIZE bytes.
  char szTag[VERSION_TAG_SIZE + 1] = {};
  const auto image = images.Find(IMAGE_ID_MAIN);
  if (!image || !ReadImageTag(*image, szTag)) return std::nullopt;
  return SystemCodePageToUtf8(szTag);
}

// Anything other than success or several devices reads as "no device", including outcomes that
// have a more exact name elsewhere.
const char* InstanceOutcomeName(Outcome outcome) {
  return outcome == Outcome::Success ? "found" : outcome == Outcome::MultipleDevices ? "multiple devices" : "no device";
}

}  // namespace

// The initialisers read m_env and m_o, not the parameters, because the parameters have been moved
// from. m_env and m_o therefore have to be declared before the members that use them.
CCli::CCli(CliEnvironment env, CliOptions options)
    : m_env(std::move(env)),
      m_o(std::move(options)),
      m_timing(g_DefaultTiming.Scaled(m_o.fTimeScale)),
      m_pMidi(&m_env.midi),
      m_reporter(m_env.form, m_env.out, m_env.terminalWidth, m_env.pUnit) {
  m_reporter.SetQuiet(m_o.bQuiet);
  m_reporter.SetMidiSystem(m_env.midi.SystemName());
  // The send limit guards against a platform that never completes a message: never scaled.
  m_timing.sendLimitBase = g_DefaultTiming.sendLimitBase;
  // Scales a limit but keeps at least 1 ms, as the cast cuts off fractions: 20 ms at a scale of
  // 0.01 gives 0.2, which becomes 0 and is raised to 1. A zero interval would turn the wait
  // between scans in Verify into a busy loop.
  auto scale = [this](std::chrono::milliseconds d) {
    return std::chrono::milliseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(d.count() * m_o.fTimeScale)));
  };
  m_verifyTiming.rescanLimit = scale(m_verifyTiming.rescanLimit);
  m_verifyTiming.rescanInterval = scale(m_verifyTiming.rescanInterval);

  COutputChannel* pTrace = nullptr;
  if (m_o.bVerbose) pTrace = &m_env.err;
  // The log exists only when a report is wanted, and other code tests m_pTraceLog to learn that.
  // List gets none, so it writes no report even when a file is named.
  if (!m_o.reportFile.empty() && m_o.command != Command::List) {
    m_pTraceLog = std::make_unique<CTraceLog>();
    m_reportDevice.discovery = "not looked for";
  }
  if (!m_o.traceFile.empty()) {
    // A file that can't be opened leaves m_pTraceFile null; nothing is reported here, and Run
    // turns it into a usage error before any command starts.
    if (std::FILE* pFile = std::fopen(m_o.traceFile.c_str(), "w")) {
      m_pTraceFile = std::make_unique<COutputChannel>([pFile](const std::string& text) {
        const bool bWritten = std::fwrite(text.data(), 1, text.size(), pFile) == text.size();
        // Flushed after every write, so the trace up to that point is in the file even if the
        // program ends abruptly.
        std::fflush(pFile);
        return bWritten;
      });
      // The file takes the place of the error channel: with both a trace file and verbose set, the
      // lines go to the file only.
      pTrace = m_pTraceFile.get();
    }
  }
  // The tracing wrapper is put in front of the MIDI services only when something takes its output;
  // otherwise m_pMidi keeps pointing at the plain services.
  if (pTrace != nullptr || m_pTraceLog) {
    // With several units at work their lines mix in one channel, so each gets its unit number in
    // front, such as "[2] ". The prefix is left out unless verbose is set.
    const std::string prefix = m_env.pUnit != nullptr && m_o.bVerbose ? "[" + std::to_string(m_env.pUnit->nUnit) + "] "
                                                                      : "";
    const auto start = std::chrono::steady_clock::now();
    CTraceLog* pLog = m_pTraceLog.get();
    // The callback holds plain pointers to the channel and the log, so both must stay alive for as
    // long as messages pass through the wrapper.
    m_pTracing = std::make_unique<CTracingMidiServices>(
        m_env.midi, [pTrace, pLog, prefix, start](TraceWay way, std::span<const std::uint8_t> bytes) {
          if (pTrace != nullptr) pTrace->Write(prefix + TimedTraceLine(start, way, bytes));
          if (pLog != nullptr) pLog->Add(way, bytes);
        });
    m_pMidi = m_pTracing.get();
  }
}

CCli::~CCli() {
  // Gives lines still queued for the trace file up to five seconds to be written before the
  // channel goes away.
  if (m_pTraceFile) m_pTraceFile->Drain(std::chrono::seconds(5));
}

// Prints the command's one result and returns its exit code. When a report is kept it is written
// first, because the result line also says where the report is or why it failed. Report is left
// out, as it has already written its file itself.
int CCli::Finish(Outcome outcome, const std::string& message, CJsonLine extra) {
  if (m_pTraceLog && m_o.command != Command::Report) {
    // The command's own result stands; a report that could not be written makes a success fail.
    if (const auto error = WriteReport(outcome, message)) {
      // Only a success is turned into a failure here. A command that ended with, say, a version
      // mismatch keeps that outcome and its exit code, and the report error is just added to the
      // message.
      m_reporter.Result(outcome == Outcome::Success ? Outcome::Failure : outcome,
                        message + " The report could not be written to " + m_o.reportFile + ": " + *error + ".",
                        std::move(extra));
      return ExitCodeOf(outcome == Outcome::Success ? Outcome::Failure : outcome);
    }
    m_reporter.Result(outcome, message + " Report written to " + m_o.reportFile + ".", std::move(extra));
    return ExitCodeOf(outcome);
  }
  m_reporter.Result(outcome, message, std::move(extra));
  return ExitCodeOf(outcome);
}

void CCli::NoteDiscovery(const Discovery& d) {
  // Starts from an empty record, so tags or names from an earlier discovery can't appear beside
  // the new one.
  m_reportDevice = SupportDevice();
  const std::string choice = m_o.device.ByName() ? "the pair named"
                                                 : "instance " + std::to_string(m_o.device.nInstance);
  if (d.outcome == Outcome::Success) {
    m_reportDevice.discovery = "found (" + choice + ")";
    m_reportDevice.inName = d.inName;
    m_reportDevice.outName = d.outName;
  } else {
    m_reportDevice.discovery = std::string(InfoOf(d.outcome).szName) + " (" + choice + "): " + d.message;
  }
}

// The latest operation replaces the one before: in Update the report ends up with the update
// itself, not the version check that came ahead of it.
void CCli::NoteOperation(const OperationReport& report) {
  m_reportOperation = report;
  TakeDeviceTags(m_reportDevice, report);
}

// Takes over the tags without touching m_reportOperation, so the check made by Verify refreshes
// the versions while the report still describes the update.
void CCli::NoteTags(const OperationReport& report) {
  if (report.bTagsRead) TakeDeviceTags(m_reportDevice, report);
}

// Puts together the facts gathered so far and writes the file; returns the error text, or nothing
// on success. Without an outcome it writes the interim form that Run uses before the command
// starts.
std::optional<std::string> CCli::WriteReport(std::optional<Outcome> outcome, const std::string& message) {
  SupportFacts facts = GatherSupportFacts("updater-cli", m_env.midi, m_env.images);
  facts.device = m_reportDevice;
  // Fills in a reason only when none has been given, so the more exact note set by Report is kept.
  if (!facts.device.bTagsRead && facts.device.tagsNote.empty()) facts.device.tagsNote = "not read: no operation ran";
  facts.operation = m_reportOperation;
  if (outcome) {
    const OutcomeInfo& info = InfoOf(*outcome);
    facts.outcome = std::string(info.szName) + " (exit code " + std::to_string(info.nExitCode) + ")";
  } else {
    facts.outcome = "the command has not ended";
  }
  facts.message = message;
  facts.bTraced = true;
  facts.trace = m_pTraceLog->Snapshot();
  return WriteSupportReport(m_o.reportFile, ComposeSupportReport(facts));
}

int CCli::Run() {
  // A file name without a channel means that the constructor could not open the file.
  if (!m_o.traceFile.empty() && !m_pTraceFile)
    return Finish(Outcome::Usage, "cannot write the trace file " + m_o.traceFile);
  // The report is written once before anything happens, so that a file that can't be written (or
  // is not a report) stops the command before it changes anything, and a command that never ends
  // still leaves its report; it is written again at the end.
  if (m_pTraceLog) {
    if (const auto error = WriteReport(std::nullopt, "")) {
      // Without the log, Finish takes its plain path and does not try to write the same report a
      // second time.
      m_pTraceLog.reset();
      return Finish(Outcome::Usage, "cannot write the report " + m_o.reportFile + ": " + *error);
    }
  }
  switch (m_o.command) {
    case Command::List:
      return List();
    case Command::Version:
      return Version();
    case Command::Update:
      return m_o.bAll ? UpdateAll() : Update();
    case Command::Report:
      return Report();
    case Command::None:
      break;
  }
  return Finish(Outcome::Usage, "no command given");
}

namespace {

// What discovery (FindDevicePair, the window's rule) finds for instance nInstance on these port
// names.
Discovery DiscoverOnNames(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                          int nInstance) {
  // FindDevicePair takes the outputs first, the reverse of this function's own order. Both lists
  // have the same type, so the compiler would not notice a swap.
  const DevicePair pair = FindDevicePair(outputs, inputs, nInstance);
  Discovery d = DiscoveryOf(pair.verdict);
  d.inputs = inputs;
  d.outputs = outputs;
  // The pair's indexes are used only for Found; for other verdicts the two names stay empty.
  if (pair.verdict == DiscoveryVerdict::Found) {
    d.inName = inputs[static_cast<std::size_t>(pair.nIn)];
    d.outName = outputs[static_cast<std::size_t>(pair.nOut)];
  }
  return d;
}

// Keeps the order of the remaining names. Ports are removed by name, so if two share a hidden name
// both disappear.
std::vector<std::string> Without(const std::vector<std::string>& names, const std::set<std::string>& hidden) {
  std::vector<std::string> rest;
  for (const std::string& name : names)
    if (hidden.count(name) == 0) rest.push_back(name);
  return rest;
}

}  // namespace

namespace {

// "1.12" as {1, 12}; nothing when the tag is not numbers separated by single dots.
std::optional<std::vector<int>> VersionNumbers(const std::string& tag) {
  std::vector<int> numbers;
  // Here -1 means that no digit has been seen since the start or the last dot. For "1.12" the
  // value goes 1, is stored at the dot, then goes 1 and 12 and is stored at the end. "1..2" fails
  // at the second dot and "1." after the loop.
  int nValue = -1;
  for (const char c : tag) {
    if (c >= '0' && c <= '9') {
      nValue = (nValue < 0 ? 0 : nValue) * 10 + (c - '0');
      // The limit is checked after each digit, so the value is at most 9999 before the next
      // multiplication and a long run of digits can't overflow.
      if (nValue > 9999) return std::nullopt;
    } else if (c == '.' && nValue >= 0) {
      numbers.push_back(nValue);
      nValue = -1;
    } else {
      return std::nullopt;
    }
  }
  if (nValue < 0) return std::nullopt;
  numbers.push_back(nValue);
  return numbers;
}

}  // namespace

// The two tags are not treated alike: a carried tag that can't be read as numbers is never newer,
// while a device tag that can't be read always counts as older. A device with a blank or damaged
// tag can thus still be updated with --if-newer.
bool CarriedIsNewer(const std::string& carried, const std::string& device) {
  const auto c = VersionNumbers(carried);
  if (!c) return false;
  const auto d = VersionNumbers(device);
  // Vectors compare number by number, so {1, 12} is greater than {1, 9}, although as text "1.12"
  // sorts before "1.9". If one is the start of the other, the longer is greater: 1.2.0 is newer
  // than 1.2.
  return !d || *c > *d;
}

std::string CarriedFirmwareText(const ImageStore& images) {
  std::string text;
  for (const RegionEntry& row : g_RegionTable) {
    if (row.nKind != REGION_PROGRAM) continue;
    // Stays empty when no flash area has this row's image; the line is then written without an
    // area name.
    const char* szArea = "";
    for (const FlashArea& area : g_FlashAreas)
      if (area.nImageId == row.nImageId) szArea = area.szName;
    char szTag[VERSION_TAG_SIZE + 1] = {};
    const auto image = images.Find(row.nImageId);
    if (image && ReadImageTag(*image, szTag))
      text += std::string("carries ") + szArea + " firmware " + SystemCodePageToUtf8(szTag) + "\n";
    else
      text += std::string("the ") + szArea + " firmware is missing from this program\n";
  }
  return text;
}

// Finds the connected interfaces by trying each instance number on one reading of the port names.
// If pInstances is given, it also receives the result of every instance, found or not, in order
// from 1.
std::vector<Interface> CCli::FindInterfaces(MidiServices& midi, std::vector<Discovery>* pInstances) {
  const std::vector<std::string> inputs = ListPortNames(midi, true);
  const std::vector<std::string> outputs = ListPortNames(midi, false);
  std::vector<Interface> found;
  std::set<std::string> usedIn, usedOut;
  std::vector<Discovery> instances;
  for (int n = 1; n <= MAX_INSTANCES; ++n) {
    instances.push_back(DiscoverOnNames(inputs, outputs, n));
    const Discovery& d = instances.back();
    // Instance 1 is held back because its first answer may be spoilt by the other units' ports.
    // The names used by instances 2 and up are collected here so that it can be tried again
    // without them.
    if (n >= 2 && d.outcome == Outcome::Success) {
      found.push_back({n, d.inName, d.outName});
      usedIn.insert(d.inName);
      usedOut.insert(d.outName);
    }
  }
  // The first unit's names carry no suffix, and the window's rule for instance 1 also counts the
  // suffixed ones: the same rule, on the ports the other units do not use, finds it.
  Discovery first = instances.front();
  // For example, if instance 1 reports several devices while instance 2 is found, the ports of
  // instance 2 are taken out and the rule runs again on the rest. With no other unit found there
  // is nothing to take out, and the first answer stands.
  if (first.outcome != Outcome::Success && !found.empty())
    first = DiscoverOnNames(Without(inputs, usedIn), Without(outputs, usedOut), 1);
  // Inserted at the front, so the list stays in ascending order of unit numbers. The instance list
  // is not changed: there, instance 1 keeps its first result, and the two lists can differ.
  if (first.outcome == Outcome::Success) found.insert(found.begin(), {1, first.inName, first.outName});
  // Matched on the names as the services give them; shown and given back as UTF-8.
  for (Interface& i : found) {
    i.inName = PortNameToUtf8(i.inName);
    i.outName = PortNameToUtf8(i.outName);
  }
  for (Discovery& d : instances) {
    for (auto* pNames : {&d.inputs, &d.outputs})
      for (std::string& name : *pNames) name = PortNameToUtf8(name);
    d.inName = PortNameToUtf8(d.inName);
    d.outName = PortNameToUtf8(d.outName);
  }
  if (pInstances) *pInstances = std::move(instances);
  return found;
}

int CCli::List() {
  std::vector<Discovery> instances;
  const std::vector<Interface> interfaces = FindInterfaces(*m_pMidi, &instances);
  // Each instance carries the complete port lists, so the first one serves for printing them
  // without asking the system again.
  const Discovery& ports = instances.front();
  const bool bJson = m_env.form == OutputForm::Json;
  auto portLines = [&](const char* szWay, const std::vector<std::string>& names) {
    // The direction doubles as the start of a word: "in" gives "MIDI inputs:", while the JSON form
    // uses it as it is.
    if (!bJson) m_reporter.Message(std::string("MIDI ") + szWay + "puts:" + (names.empty() ? " none" : ""));
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (bJson)
        m_reporter.Object(CJsonLine()
                              .Add("event", "port")
                              .Add("direction", szWay)
                              .Add("index", static_cast<int>(i))
                              .Add("name", names[i]));
      else
        m_reporter.Message("  " + std::to_string(i) + "  " + names[i]);
    }
  };
  const std::string midiSystem = m_pMidi->SystemName();
  if (bJson)
    m_reporter.Object(CJsonLine().Add("event", "midi_system").Add("name", midiSystem));
  else
    m_reporter.Message("MIDI system: " + (midiSystem.empty() ? std::string("unknown") : midiSystem));
  portLines("in", ports.inputs);
  portLines("out", ports.outputs);
  if (!bJson) m_reporter.Message(std::string("Interfaces:") + (interfaces.empty() ? " none" : ""));
  for (const Interface& i : interfaces) {
    if (bJson)
      m_reporter.Object(
          CJsonLine().Add("event", "interface").Add("unit", i.nUnit).Add("in", i.inName).Add("out", i.outName));
    else
      m_reporter.Message("  " + std::to_string(i.nUnit) + "  in " + Quoted(i.inName) + "  out " + Quoted(i.outName));
  }
  if (!bJson) m_reporter.Message("Instances (the window program's discovery):");
  for (std::size_t k = 0; k < instances.size(); ++k) {
    const Discovery& d = instances[k];
    const int n = static_cast<int>(k) + 1;
    if (bJson) {
      CJsonLine line;
      line.Add("event", "instance").Add("instance", n).Add("outcome", InstanceOutcomeName(d.outcome));
      if (d.outcome == Outcome::Success) line.Add("in", d.inName).Add("out", d.outName);
      m_reporter.Object(line);
    } else {
      char head[32];
      std::snprintf(head, sizeof head, "  %2d  ", n);
      std::string text = head;
      if (d.outcome == Outcome::Success) {
        std::snprintf(head, sizeof head, "%-18s", InstanceOutcomeName(d.outcome));
        // The brackets make the right side a std::string first; head is a char array, and adding
        // it straight to the literal would not compile.
        text += head + ("in " + Quoted(d.inName) + "  out " + Quoted(d.outName));
      } else {
        text += InstanceOutcomeName(d.outcome);
      }
      m_reporter.Message(text);
    }
  }
  // Only the JSON form ends with a result event; as text, the list is the whole output and just
  // the exit code is returned.
  if (bJson) return Finish(Outcome::Success, std::to_string(interfaces.size()) + " interface(s)");
  return ExitCodeOf(Outcome::Success);
}

int CCli::Version() {
  CCliSession session(*m_pMidi, m_env.images, m_timing, m_o.device);
  const Discovery d = session.Open();
  // Noted before the outcome is tested, so that a report written by Finish also explains a failed
  // discovery.
  NoteDiscovery(d);
  if (d.outcome != Outcome::Success) return Finish(d.outcome, d.message);
  m_reporter.Device(m_o.device, d);
  CObserver observer(m_reporter, m_env.interrupted);
  const RunResult r = session.Run(OperationKind::VersionCheck, observer);
  NoteOperation(r.report);
  if (r.outcome != Outcome::Success) return Finish(r.outcome, r.message, DisconnectedFields(r.report));
  if (m_env.form == OutputForm::Json) {
    CJsonLine line;
    line.Add("event", "versions");
    // The index counts areas in both g_FlashAreas and the report's tags, so the table must have
    // AREA_COUNT entries in that same order.
    for (int a = 0; a < AREA_COUNT; ++a) {
      const std::string area = g_FlashAreas[static_cast<std::size_t>(a)].szName;
      line.Add((area + "_device").c_str(), DeviceTagText(r.report, a));
      // An area whose image the program does not carry (its tag shown blank): null.
      const std::string image = ImageTagText(r.report, a);
      if (image.find_first_not_of(' ') == std::string::npos)
        line.Add((area + "_image").c_str(), nullptr);
      else
        line.Add((area + "_image").c_str(), image);
    }
    m_reporter.Object(line);
  } else {
    m_reporter.EndLine();
    m_reporter.Report(std::string(VERSION_REPORT_CAPTION) + ":\n" + VersionReportText(r.report));
  }
  return Finish(Outcome::Success, VERSION_REPORT_CAPTION);
}

// Runs a version check for the sake of the report. A device that is missing or fails is a finding
// to write down, not an error of this command: the exit code is that of success whenever the file
// was written.
int CCli::Report() {
  Outcome outcome = Outcome::Success;
  std::string message;
  {
    // The block ends the session before the report is composed, so the trace also holds whatever
    // is sent or received while it closes.
    CCliSession session(*m_pMidi, m_env.images, m_timing, m_o.device);
    const Discovery d = session.Open();
    NoteDiscovery(d);
    if (d.outcome != Outcome::Success) {
      // Has to follow NoteDiscovery, which replaces the whole record and would wipe the note.
      m_reportDevice.tagsNote = "not read: no device to read them from";
      outcome = d.outcome;
      message = OneLine(d.message);
    } else {
      m_reporter.Device(m_o.device, d);
      CObserver observer(m_reporter, m_env.interrupted);
      const RunResult r = session.Run(OperationKind::VersionCheck, observer);
      NoteOperation(r.report);
      outcome = r.outcome;
      message = r.outcome == Outcome::Success
                    ? std::string(VERSION_REPORT_CAPTION) + ": " + OneLine(VersionReportText(r.report))
                    : OneLine(r.message);
    }
  }
  if (const auto error = WriteReport(outcome, message))
    return Finish(Outcome::Failure, "the report could not be written to " + m_o.reportFile + ": " + *error);
  const OutcomeInfo& info = InfoOf(outcome);
  return Finish(Outcome::Success, "Report written to " + m_o.reportFile + " (version check: " + info.szName +
                                      (message.empty() ? std::string() : ", " + message) + ").");
}

// Returns nothing when the update may go ahead; otherwise the outcome to end with, and the reason
// in message.
std::optional<Outcome> CCli::Confirm(const std::vector<std::string>& devices, std::string& message) {
  if (m_o.bYes) return std::nullopt;
  if (!m_env.bCanAsk || !m_env.readAnswer) {
    message = "refusing to update without a terminal to ask on: add --yes";
    return Outcome::Usage;
  }
  std::string question = std::string(LoadString(IDS_CLOSE_APPS)) + "\n";
  for (const std::string& device : devices) question += "  " + device + "\n";
  question += devices.size() == 1 ? "Update the firmware of this device? [y/N] "
                                  : "Update the firmware of these devices? [y/N] ";
  // The question goes to the error channel, so earlier output is drained first to appear above it.
  // The question is then drained too, or the program could wait for an answer to something not yet
  // shown.
  m_env.out.Drain(std::chrono::seconds(2));
  m_env.err.Write(question);
  m_env.err.Drain(std::chrono::seconds(2));
  const std::optional<std::string> answer = m_env.readAnswer();
  // Tested before the answer, since a read cut short by Ctrl-C may bring none and would otherwise
  // be reported as declined.
  if (m_env.interrupted && m_env.interrupted()) {
    m_env.err.Write("\n");
    m_env.err.Drain(std::chrono::seconds(2));
    message = "Interrupted before the update: nothing was changed on the device.";
    return Outcome::Interrupted;
  }
  // Only these three spellings agree. "Yes", an empty line and the end of input all decline.
  if (!answer || (*answer != "y" && *answer != "Y" && *answer != "yes")) {
    message = "not updated: the question was not answered with yes";
    return Outcome::Declined;
  }
  return std::nullopt;
}

// Opens the device, reads its tags if they are needed, asks, writes, and verifies if told to.
// Nothing is written to the flash before Confirm has agreed.
int CCli::Update() {
  CCliSession session(*m_pMidi, m_env.images, m_timing, m_o.device);
  const Discovery d = session.Open();
  NoteDiscovery(d);
  if (d.outcome != Outcome::Success) return Finish(d.outcome, d.message);
  m_reporter.Device(m_o.device, d);
  std::string device = "in " + Quoted(d.inName) + ", out " + Quoted(d.outName);
  CObserver observer(m_reporter, m_env.interrupted);
  // With --if-newer, and before the question, the device's tags are read first (the window's
  // version check): the question shows what changes. A read that fails ends --if-newer (it can't
  // decide); for the question alone it is left out.
  const bool bWillAsk = !m_o.bYes && m_env.bCanAsk && m_env.readAnswer;
  // MAIN's version before (when it was read) and after (when it is known) go into the result.
  std::optional<std::string> mainBefore, mainAfter;
  if (m_o.bIfNewer || bWillAsk) {
    const RunResult v = session.Run(OperationKind::VersionCheck, observer);
    NoteOperation(v.report);
    if (v.outcome == Outcome::Success) {
      const std::string before = DeviceTagText(v.report, AREA_MAIN);
      const std::string after = ImageTagText(v.report, AREA_MAIN);
      mainBefore = before;
      CJsonLine tags;
      tags.Add("MAIN_device", before).Add("MAIN_image", after);
      // With equal tags, such as 1.12 on both sides, the carried one is not newer and the command
      // ends here without asking or writing.
      if (m_o.bIfNewer && !CarriedIsNewer(after, before))
        return Finish(Outcome::UpToDate,
                      "MAIN holds " + Quoted(before) + ", the program carries " + Quoted(after) +
                          ": not newer, nothing was changed.",
                      tags);
      device += ": MAIN " + before + " -> " + after;
    } else if (m_o.bIfNewer) {
      return Finish(v.outcome, v.message, DisconnectedFields(v.report));
    }
  }
  std::string message;
  if (const auto refusal = Confirm({device}, message)) return Finish(*refusal, message);

  session.RequireWholeContent(m_o.bVerifyFull);
  const RunResult r = session.Run(OperationKind::Update, observer);
  NoteOperation(r.report);
  CJsonLine written;
  written.Add("bytes", r.nBytesWritten).Add("total", r.nBytesTotal).Append(DisconnectedFields(r.report));
  written.Append(EvidenceFields(r.report));
  // After a success proven from flash, MAIN holds the carried image, tag and all; one that rests
  // on the answers alone is not known until --verify reads the tag.
  const bool bProven = r.report.evidence == FlashEvidence::EveryBlock ||
                       r.report.evidence == FlashEvidence::WholeContent;
  if (r.outcome == Outcome::Success && bProven) mainAfter = CarriedMainTag(m_env.images);
  // Takes the line by value but the versions by reference, so each call uses what mainAfter holds
  // at that moment, including a tag read later by Verify.
  const auto withVersions = [&](CJsonLine line) {
    AddVersion(line, "MAIN_before", mainBefore);
    AddVersion(line, "MAIN_after", mainAfter);
    return line;
  };
  if (r.outcome != Outcome::Success || !m_o.bVerify) return Finish(r.outcome, r.message, withVersions(written));
  // Verify opens its own session on the same ports, so this one has to release them first.
  session.Close();

  const RunResult v = Verify();
  NoteTags(v.report);
  // A tag actually read from the device replaces the one derived from the carried image, even if
  // the verification then fails.
  if (v.report.bTagsRead) mainAfter = DeviceTagText(v.report, AREA_MAIN);
  if (v.outcome != Outcome::Success) return Finish(v.outcome, v.message, withVersions(written));
  return Finish(Outcome::Success, r.message + " " + v.message, withVersions(written));
}

// The device is identified again and its MAIN tag read, by the window's version check, on a port
// list read afresh. A device that restarts after the update (its ports gone for a while) is looked
// for again until the time is up.
RunResult CCli::Verify() {
  m_reporter.Message("Verifying: reading the version tags back");
  const auto deadline = std::chrono::steady_clock::now() + m_verifyTiming.rescanLimit;
  RunResult result;
  std::string fullMessage;
  for (;;) {
    // Taken before the attempt, so at least one is made however short the limit, and a round that
    // began in time may be followed by one more.
    const bool bTimeLeft = std::chrono::steady_clock::now() < deadline;
    {
      // Each round makes a new session, which discovers the ports afresh. The block destroys it
      // before the pause, so no ports are held while the device restarts.
      CCliSession session(*m_pMidi, m_env.images, m_timing, m_o.device);
      const Discovery d = session.Open();
      if (d.outcome == Outcome::Success) {
        CObserver observer(m_reporter, m_env.interrupted);
        result = session.Run(OperationKind::VersionCheck, observer);
        // Only these two outcomes look like a device that is still restarting and are worth
        // another round; any other failure ends the loop at once.
        const bool bGone = result.outcome == Outcome::CannotOpenPort || result.outcome == Outcome::TimeoutIdentity;
        if (result.outcome == Outcome::Success && m_o.bVerifyFull) {
          // Runs in the same session, right after the tags. A failure here is returned as it
          // stands, without comparing the tags.
          const RunResult full = VerifyFull(session, observer);
          if (full.outcome != Outcome::Success) return full;
          fullMessage = full.message;
        }
        if (!(bGone && bTimeLeft)) break;
      } else if (!bTimeLeft) {
        result.outcome = d.outcome;
        result.message = "the device did not come back after the update: " + OneLine(d.message);
        return result;
      }
    }
    if (m_env.interrupted && m_env.interrupted()) {
      result.outcome = Outcome::Interrupted;
      result.message = "Interrupted while waiting for the device to come back; the update itself had completed.";
      return result;
    }
    // Bounded pause between scans, ended early by an interruption.
    const auto until = std::chrono::steady_clock::now() + m_verifyTiming.rescanInterval;
    // Sleeps in slices of 20 ms, so an interruption is noticed quickly even when the interval is
    // long.
    while (std::chrono::steady_clock::now() < until && !(m_env.interrupted && m_env.interrupted()))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (result.outcome != Outcome::Success) {
    result.message = "the update completed, but verifying it failed: " + OneLine(result.message);
    return result;
  }
  const std::string device = DeviceTagText(result.report, AREA_MAIN);
  const std::string image = ImageTagText(result.report, AREA_MAIN);
  // Four blanks stand for an image the program does not carry. Without this test, a device whose
  // tag is also blank would match it and pass as verified.
  if (device != image || image == "    ") {
    result.outcome = Outcome::VerifyMismatch;
    result.message = "Verify failed: the device's MAIN tag reads \"" + device + "\", the image's is \"" + image + "\".";
    return result;
  }
  // The text from the full read-back begins with its own space and is empty when none was asked
  // for, so it can be joined on directly.
  result.message = "Verified: MAIN reads \"" + device + "\"." + fullMessage;
  return result;
}

// The region the update programs, read back whole and compared with its image.
RunResult CCli::VerifyFull(CCliSession& session, RunObserver& observer) {
  RunResult result;
  for (const RegionEntry& row : g_RegionTable) {
    if (row.nKind != REGION_PROGRAM) continue;
    const auto image = m_env.images.Find(row.nImageId);
    if (!image) {
      result.outcome = Outcome::Failure;
      result.message = "the program carries no image " + std::to_string(row.nImageId);
      return result;
    }
    // A size of 0 in the table means the length of the image. A size given there must not exceed
    // the image, because the comparison below indexes the image up to nLength.
    const auto nLength = static_cast<std::uint32_t>(row.nSize == 0 ? image->size()
                                                                   : static_cast<std::size_t>(row.nSize));
    m_reporter.Message("Verifying: reading all of MAIN back (" + std::to_string(nLength) + " bytes)");
    std::vector<std::uint8_t> flash;
    result = session.ReadBack(static_cast<std::uint32_t>(row.nAddress), nLength, flash, observer);
    if (result.outcome != Outcome::Success) {
      // An interruption keeps its own message, as it does not mean that reading failed.
      if (result.outcome != Outcome::Interrupted)
        result.message = "the update completed, but reading MAIN back failed: " + result.message;
      return result;
    }
    for (std::uint32_t i = 0; i < nLength; ++i) {
      if (flash[i] == (*image)[i]) continue;
      char text[160];
      // Reports the first difference only. The address is the row's start plus the offset: for a
      // row at 0x020000 that differs at byte 16, it reads 0x020010.
      std::snprintf(text, sizeof text,
                    "Verify failed: the flash differs from the image from address 0x%06X on (reads 0x%02X, the "
                    "image has 0x%02X).",
                    static_cast<unsigned>(row.nAddress) + i, flash[i], (*image)[i]);
      result.outcome = Outcome::VerifyMismatch;
      result.message = text;
      return result;
    }
    result.message = " MAIN reads back equal to the image (" + std::to_string(nLength) + " bytes).";
  }
  // Also covers a table without rows to program, where no read has set the outcome.
  result.outcome = Outcome::Success;
  return result;
}
