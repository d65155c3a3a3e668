// `update --all`: every attached interface at once, one worker process per device (the program
// itself, run with --worker, --in, --out and --json), since the window logic keeps some state per
// process (the model byte, the read-back buffer, the host's identity reply). The parent reads each
// worker's JSON lines, shows one progress line per device and a table at the end.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "apps/updater-cli/CliCommands.h"
#include "apps/updater-cli/ConsoleIo.h"

namespace {

constexpr auto INTERRUPT_GRACE = std::chrono::seconds(30);
// A worker whose result is in only has to close its trace and output and end: one that has not
// within this is ended, so that nobody waits on it.
constexpr auto RESULT_GRACE = std::chrono::seconds(15);

struct Unit {
  Interface device;
  std::unique_ptr<console::ChildProcess> pChild;
  std::thread reader;
  // Guarded by the board's mutex.
  ProgressFigures figures;
  bool bPhaseSeen = false;
  bool bEnded = false;         // its output has closed
  bool bResult = false;
  std::chrono::steady_clock::time_point resultAt;
  bool bKilled = false;        // ended by us (its output would not close)
  int nExitCode = -1;
  std::string outcome;
  std::string message;
  std::chrono::steady_clock::time_point start;
  double fSeconds = 0;
};

Phase PhaseFromName(const std::string& name) {
  for (Phase p : {Phase::Identify, Phase::Start, Phase::Erase, Phase::Write, Phase::Prove, Phase::Finish, Phase::Read,
                  Phase::Done})
    if (name == PhaseName(p)) return p;
  return Phase::Identify;
}

std::string Cut(std::string line, int nWidth) {
  if (nWidth > 1 && static_cast<int>(line.size()) >= nWidth) line.resize(static_cast<std::size_t>(nWidth - 1));
  return line;
}

}  // namespace

int CCli::UpdateAll() {
  const std::vector<Interface> interfaces = FindInterfaces(*m_pMidi, m_env.images, m_timing);
  if (interfaces.empty()) return Finish(Outcome::NoDevice, "No device found.");
  std::vector<std::string> names;
  for (const Interface& i : interfaces) {
    names.push_back("[" + std::to_string(i.nUnit) + "] in \"" + i.inName + "\", out \"" + i.outName + "\"");
    if (m_env.form == OutputForm::Json)
      m_reporter.Object(CJsonLine().Add("event", "device").Add("unit", i.nUnit).Add("in", i.inName).Add("out", i.outName));
    else
      m_reporter.Message("Device " + names.back());
  }
  std::string message;
  if (const auto refusal = Confirm(names, message)) return Finish(*refusal, message);
  if (m_env.selfPath.empty()) return Finish(Outcome::Failure, "cannot find this program to start its workers");

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Unit>> units;
  for (const Interface& i : interfaces) {
    auto pUnit = std::make_unique<Unit>();
    pUnit->device = i;
    std::vector<std::string> args = {"update", "--worker", std::to_string(i.nUnit), "--in", i.inName, "--out",
                                     i.outName, "--yes", "--json"};
    if (m_o.bVerify) args.push_back(m_o.bVerifyFull ? "--verify=full" : "--verify");
    if (m_o.fTimeScale != 1.0) args.insert(args.end(), {"--test-time-scale", std::to_string(m_o.fTimeScale)});
    if (m_o.bVerbose) args.push_back("-v");
    if (!m_o.traceFile.empty()) args.insert(args.end(), {"--trace", m_o.traceFile + "." + std::to_string(i.nUnit)});
    std::string why;
    pUnit->start = std::chrono::steady_clock::now();
    pUnit->pChild = console::StartChild(m_env.selfPath, args, &why);
    if (!pUnit->pChild) {
      pUnit->bEnded = pUnit->bResult = true;
      pUnit->nExitCode = ExitCodeOf(Outcome::Failure);
      pUnit->outcome = InfoOf(Outcome::Failure).szName;
      pUnit->message = why;
    }
    units.push_back(std::move(pUnit));
  }
  // One reader per worker: its lines become the unit's state (and, with --json, our output).
  for (auto& pUnit : units) {
    if (!pUnit->pChild) continue;
    Unit& unit = *pUnit;
    unit.reader = std::thread([&, pU = &unit] {
      CProgressMeter meter;
      while (const auto line = pU->pChild->ReadLine()) {
        const auto object = ParseJsonLine(*line);
        if (!object) continue;
        if (m_env.form == OutputForm::Json) {
          CJsonLine forwarded;
          forwarded.Add("unit", pU->device.nUnit);
          for (const auto& [key, value] : *object) forwarded.Add(key.c_str(), value);
          m_env.out.Write(forwarded.Text());
        }
        auto field = [&](const char* szKey) {
          const auto it = object->find(szKey);
          return it == object->end() ? JsonValue{} : it->second;
        };
        const std::string event = field("event").text;
        std::lock_guard lock(mutex);
        if (event == "phase") {
          pU->figures.phase = PhaseFromName(field("phase").text);
          pU->bPhaseSeen = true;
        } else if (event == "progress") {
          pU->figures.phase = PhaseFromName(field("phase").text);
          pU->figures.nBytes = static_cast<int>(field("bytes").fNumber);
          pU->figures.nTotal = static_cast<int>(field("total").fNumber);
          pU->figures.fRate = field("rate").fNumber;
          pU->figures.fEtaSeconds = field("eta").fNumber;
        } else if (event == "result") {
          pU->bResult = true;
          pU->resultAt = std::chrono::steady_clock::now();
          pU->nExitCode = static_cast<int>(field("exit_code").fNumber);
          pU->outcome = field("outcome").text;
          pU->message = field("message").text;
          pU->fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pU->start).count();
        }
        changed.notify_all();
      }
      std::lock_guard lock(mutex);
      pU->bEnded = true;
      changed.notify_all();
    });
  }

  // Progress until every worker's output has ended; Ctrl-C is passed on once to the workers still
  // without a result (on a terminal the workers get it themselves as well, and stop after their
  // block under way; one whose result is in keeps it).
  const bool bTerminal = m_env.form == OutputForm::Terminal;
  const bool bPlain = m_env.form == OutputForm::Plain;
  bool bInterrupted = false;
  bool bKilled = false;
  std::chrono::steady_clock::time_point killAt{};
  std::vector<Phase> shown(units.size(), Phase::Done);
  std::vector<bool> bShown(units.size(), false);
  int nDrawn = 0;
  for (;;) {
    const int nWidth = m_env.terminalWidth ? m_env.terminalWidth() : 0;
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(100));
    if (!bInterrupted && m_env.interrupted && m_env.interrupted()) {
      bInterrupted = true;
      killAt = std::chrono::steady_clock::now() + INTERRUPT_GRACE;
      for (auto& pUnit : units)
        if (pUnit->pChild && !pUnit->bResult) pUnit->pChild->Interrupt();
    }
    // A unit's result is all we wait for: a worker that lingers after it is ended.
    for (auto& pUnit : units) {
      Unit& u = *pUnit;
      if (u.pChild && u.bResult && !u.bEnded && !u.bKilled &&
          std::chrono::steady_clock::now() - u.resultAt >= RESULT_GRACE) {
        u.bKilled = true;
        u.pChild->Kill();
      }
    }
    // A worker stops within seconds of Ctrl-C; one that does not is ended, so that we never hang.
    if (bInterrupted && !bKilled && std::chrono::steady_clock::now() >= killAt) {
      bKilled = true;
      for (auto& pUnit : units) {
        if (pUnit->pChild && !pUnit->bEnded) {
          pUnit->bKilled = true;
          pUnit->pChild->Kill();
        }
      }
    }
    bool bAllEnded = true;
    std::string board;
    for (std::size_t k = 0; k < units.size(); ++k) {
      const Unit& u = *units[k];
      bAllEnded = bAllEnded && u.bEnded;
      const std::string head = "[" + std::to_string(u.device.nUnit) + "] ";
      const std::string state = u.bResult ? (u.nExitCode == 0 ? std::string("done: ") + u.message : "failed: " + u.message)
                                          : FormatProgress(u.figures);
      if (bTerminal) board += "\r" + Cut(head + state, nWidth) + "\x1b[K\n";
      if (bPlain && u.bPhaseSeen && (!bShown[k] || shown[k] != u.figures.phase) && !u.bResult && u.figures.phase != Phase::Done) {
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

  // The workers have closed their output; each ends within moments (a stuck one is ended).
  int nExit = 0;
  bool bAnyInterrupted = false;
  for (auto& pUnit : units) {
    Unit& u = *pUnit;
    if (u.reader.joinable()) u.reader.join();
    if (u.pChild) {
      std::optional<int> code = u.pChild->Wait(std::chrono::seconds(10));
      if (!code) {
        u.pChild->Kill();
        code = u.pChild->Wait(std::chrono::seconds(5));
      }
      if (!u.bResult) {
        u.nExitCode = ExitCodeOf(Outcome::Failure);
        u.outcome = InfoOf(Outcome::Failure).szName;
        u.message = "the worker ended without a result (exit status " + std::to_string(code.value_or(-1)) + ")";
        u.fSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - u.start).count();
      }
    }
    if (u.nExitCode == ExitCodeOf(Outcome::Interrupted)) bAnyInterrupted = true;
    if (u.nExitCode != 0 && nExit == 0) nExit = u.nExitCode;
  }
  if (bAnyInterrupted || bInterrupted) nExit = ExitCodeOf(Outcome::Interrupted);

  // The table.
  if (m_env.form != OutputForm::Json) {
    m_reporter.Message("Summary:");
    for (const auto& pUnit : units) {
      const Unit& u = *pUnit;
      char head[96];
      std::snprintf(head, sizeof head, "  [%d] %-16s exit %3d  %6.1f s  ", u.device.nUnit, u.outcome.c_str(), u.nExitCode,
                    u.fSeconds);
      m_reporter.Message(head + ("in \"" + u.device.inName + "\", out \"" + u.device.outName + "\": ") +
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
  for (const auto& pUnit : units) nOk += pUnit->nExitCode == 0 ? 1 : 0;
  const std::string summary = std::to_string(nOk) + " of " + std::to_string(units.size()) + " device(s) updated";
  Outcome outcome = Outcome::Success;
  for (const OutcomeInfo& info : OutcomeTable())
    if (info.nExitCode == nExit) outcome = info.outcome;
  return Finish(outcome, summary);
}
