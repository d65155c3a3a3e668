// `update --all`: every attached interface at once, each by a session of its own (as
// `update --in --out --yes` has) on a thread of its own. Each unit
// talks to the MIDI system through services of its own when the platform gives them, and picks
// its device by its port names, so it never opens another unit's ports. The board shows one
// progress line per device and a table at the end; with --json each unit's objects go out as they
// come, marked with its unit.
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "apps/updater-cli/CliCommands.h"

namespace {

struct Unit {
  Interface device;
  UnitTap tap;
  std::thread thread;
  std::chrono::steady_clock::time_point start;
  // Guarded by the board's mutex.
  ProgressFigures figures;
  bool bPhaseSeen = false;
  bool bResult = false;
  bool bEnded = false;  // its thread has finished its run
  int nExitCode = -1;
  std::string outcome;
  std::string message;
  double fSeconds = 0;
};

std::string Cut(std::string line, int nWidth) {
  if (nWidth > 1 && static_cast<int>(line.size()) >= nWidth) line.resize(static_cast<std::size_t>(nWidth - 1));
  return line;
}

}  // namespace

int CCli::UpdateUnit(const Interface& device, const UnitTap& tap) {
  std::unique_ptr<MidiServices> pOwnMidi = m_env.openMidi ? m_env.openMidi() : nullptr;
  CliEnvironment env{pOwnMidi ? *pOwnMidi : m_env.midi, m_env.images, m_env.out, m_env.err, OutputForm::Json};
  env.interrupted = m_env.interrupted;
  env.pUnit = &tap;
  CliOptions o;
  o.command = Command::Update;
  o.device = DeviceChoice{1, device.inName, device.outName};
  o.bYes = true;
  o.bVerify = m_o.bVerify;
  o.bVerifyFull = m_o.bVerifyFull;
  o.bIfNewer = m_o.bIfNewer;
  o.bJson = true;
  o.bVerbose = m_o.bVerbose;
  if (!m_o.traceFile.empty()) o.traceFile = m_o.traceFile + "." + std::to_string(device.nUnit);
  o.fTimeScale = m_o.fTimeScale;
  CCli unit(std::move(env), std::move(o));
  return unit.Run();
}

int CCli::UpdateAll() {
  const std::vector<Interface> interfaces = FindInterfaces(*m_pMidi);
  if (interfaces.empty()) return Finish(Outcome::NoDevice, "No device found.");
  std::vector<std::string> names;
  for (const Interface& i : interfaces) {
    names.push_back("[" + std::to_string(i.nUnit) + "] in \"" + i.inName + "\", out \"" + i.outName + "\"");
    if (m_env.form == OutputForm::Json)
      m_reporter.Object(
          CJsonLine().Add("event", "device").Add("unit", i.nUnit).Add("in", i.inName).Add("out", i.outName));
    else
      m_reporter.Message("Device " + names.back());
  }
  std::string message;
  if (const auto refusal = Confirm(names, message)) return Finish(*refusal, message);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Unit>> units;
  for (const Interface& i : interfaces) {
    auto pUnit = std::make_unique<Unit>();
    Unit& u = *pUnit;
    u.device = i;
    u.tap.nUnit = i.nUnit;
    u.tap.bForward = m_env.form == OutputForm::Json;
    u.tap.progress = [&, pU = &u](const ProgressFigures& figures) {
      std::lock_guard lock(mutex);
      pU->figures = figures;
      pU->bPhaseSeen = true;
      changed.notify_all();
    };
    u.tap.result = [&, pU = &u](Outcome outcome, const std::string& text) {
      std::lock_guard lock(mutex);
      pU->bResult = true;
      pU->nExitCode = ExitCodeOf(outcome);
      pU->outcome = InfoOf(outcome).szName;
      pU->message = text;
      pU->fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pU->start).count();
      changed.notify_all();
    };
    units.push_back(std::move(pUnit));
  }
  for (auto& pUnit : units) {
    pUnit->start = std::chrono::steady_clock::now();
    pUnit->thread = std::thread([&, pU = pUnit.get()] {
      std::string failure;
      try {
        UpdateUnit(pU->device, pU->tap);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      std::lock_guard lock(mutex);
      if (!pU->bResult) {
        // A run always ends with its result; one that could not is a failure of its own.
        pU->bResult = true;
        pU->nExitCode = ExitCodeOf(Outcome::Failure);
        pU->outcome = InfoOf(Outcome::Failure).szName;
        pU->message = "the unit's run ended without a result" + (failure.empty() ? "" : ": " + failure);
        pU->fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pU->start).count();
      }
      pU->bEnded = true;
      changed.notify_all();
    });
  }

  // Progress until every unit has ended. Ctrl-C reaches every unit's run itself: each stops after
  // its block under way, and one whose result is in keeps it.
  const bool bTerminal = m_env.form == OutputForm::Terminal && !m_o.bQuiet;
  const bool bPlain = m_env.form == OutputForm::Plain && !m_o.bQuiet;
  bool bInterrupted = false;
  std::vector<Phase> shown(units.size(), Phase::Done);
  std::vector<bool> bShown(units.size(), false);
  int nDrawn = 0;
  for (;;) {
    const int nWidth = m_env.terminalWidth ? m_env.terminalWidth() : 0;
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(100));
    bInterrupted = bInterrupted || (m_env.interrupted && m_env.interrupted());
    bool bAllEnded = true;
    std::string board;
    for (std::size_t k = 0; k < units.size(); ++k) {
      const Unit& u = *units[k];
      bAllEnded = bAllEnded && u.bEnded;
      const std::string head = "[" + std::to_string(u.device.nUnit) + "] ";
      const std::string state = u.bResult
                                    ? (u.nExitCode == 0 ? std::string("done: ") + u.message : "failed: " + u.message)
                                    : FormatProgress(u.figures);
      if (bTerminal) board += "\r" + Cut(head + state, nWidth) + "\x1b[K\n";
      if (bPlain && u.bPhaseSeen && (!bShown[k] || shown[k] != u.figures.phase) && !u.bResult &&
          u.figures.phase != Phase::Done) {
        bShown[k] = true;
        shown[k] = u.figures.phase;
        m_env.out.Write(head + PhaseText(u.figures.phase) + "\n");
      }
    }
    if (bTerminal) {
      const std::string up = nDrawn > 0 ? "\x1b[" + std::to_string(nDrawn) + "A" : "";
      m_env.out.WriteReplaceable(up + board);
      nDrawn = static_cast<int>(units.size());
    }
    if (bAllEnded) break;
  }

  int nExit = 0;
  bool bAnyInterrupted = false;
  for (auto& pUnit : units) {
    Unit& u = *pUnit;
    u.thread.join();
    if (u.nExitCode == ExitCodeOf(Outcome::Interrupted)) bAnyInterrupted = true;
    // A unit left alone by --if-newer is as good as an updated one.
    if (u.nExitCode != 0 && u.nExitCode != ExitCodeOf(Outcome::UpToDate) && nExit == 0) nExit = u.nExitCode;
  }
  if (bAnyInterrupted || bInterrupted) nExit = ExitCodeOf(Outcome::Interrupted);

  // The table.
  if (m_env.form != OutputForm::Json) {
    m_reporter.Report("Summary:");
    for (const auto& pUnit : units) {
      const Unit& u = *pUnit;
      char head[96];
      std::snprintf(head, sizeof head, "  [%d] %-16s exit %3d  %6.1f s  ", u.device.nUnit, u.outcome.c_str(),
                    u.nExitCode, u.fSeconds);
      m_reporter.Report(head + ("in \"" + u.device.inName + "\", out \"" + u.device.outName + "\": ") +
                        OneLine(u.message));
    }
  } else {
    for (const auto& pUnit : units) {
      const Unit& u = *pUnit;
      m_reporter.Object(CJsonLine()
                            .Add("event", "summary")
                            .Add("unit", u.device.nUnit)
                            .Add("in", u.device.inName)
                            .Add("out", u.device.outName)
                            .Add("outcome", u.outcome)
                            .Add("exit_code", u.nExitCode)
                            .Add("seconds", u.fSeconds)
                            .Add("message", u.message));
    }
  }
  int nOk = 0;
  int nCurrent = 0;
  for (const auto& pUnit : units) {
    nOk += pUnit->nExitCode == 0 ? 1 : 0;
    nCurrent += pUnit->nExitCode == ExitCodeOf(Outcome::UpToDate) ? 1 : 0;
  }
  std::string summary = std::to_string(nOk) + " of " + std::to_string(units.size()) + " device(s) updated";
  if (nCurrent > 0) summary += ", " + std::to_string(nCurrent) + " already up to date";
  Outcome outcome = Outcome::Success;
  for (const OutcomeInfo& info : OutcomeTable())
    if (info.nExitCode == nExit) outcome = info.outcome;
  return Finish(outcome, summary);
}
