#include "apps/updater-cli/Reporter.h"

#include <cstdio>

namespace {
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);  // at most 10 per second
constexpr double MIB = 1024.0 * 1024.0;
}  // namespace

const char* PhaseText(Phase phase) {
  switch (phase) {
    case Phase::Identify:
      return "identifying the device";
    case Phase::Start:
      return "starting the update";
    case Phase::Erase:
      return "erasing MAIN";
    case Phase::Idle:
      return "starting";
    case Phase::Write:
      return "writing MAIN";
    case Phase::Prove:
      return "reading MAIN back to prove it";
    case Phase::Finish:
      return "finishing the update";
    case Phase::Read:
      return "reading the version tags";
    case Phase::Done:
      return "done";
  }
  return "";
}

bool PhaseHasBytes(Phase phase) {
  return phase == Phase::Write || phase == Phase::Prove || phase == Phase::Finish || phase == Phase::Done;
}

std::string FormatProgress(const ProgressFigures& f) {
  std::string line = PhaseText(f.phase);
  if (!PhaseHasBytes(f.phase) || f.phase == Phase::Done || f.nTotal <= 0) return line;
  char text[160];
  std::snprintf(text, sizeof text, "  %.2f / %.2f MiB  %3d%%", f.nBytes / MIB, f.nTotal / MIB,
                static_cast<int>(100.0 * f.nBytes / f.nTotal));
  line += text;
  if (f.fRate > 0) {
    std::snprintf(text, sizeof text, "  %.1f KiB/s", f.fRate / 1024.0);
    line += text;
  }
  if (f.fEtaSeconds >= 0 && (f.phase == Phase::Write || f.phase == Phase::Prove)) {
    const int nEta = static_cast<int>(f.fEtaSeconds + 0.5);
    std::snprintf(text, sizeof text, "  ETA %d:%02d", nEta / 60, nEta % 60);
    line += text;
  }
  return line;
}

ProgressFigures CProgressMeter::Update(const OperationReport& report, Phase phase) {
  ProgressFigures f;
  f.phase = phase;
  if (!PhaseHasBytes(phase) || report.kind != OperationKind::Update) return f;
  const bool bProving = phase == Phase::Prove;
  f.nBytes = bProving ? report.nProveDone : report.nBytesAcked;
  f.nTotal = bProving ? report.nProveTotal : report.nBytesTotal;
  if (phase != Phase::Write && phase != Phase::Prove) return f;
  const auto now = std::chrono::steady_clock::now();
  if (m_ratePhase != phase) {
    m_ratePhase = phase;
    m_rateStart = now;
    m_nRateStartBytes = f.nBytes;
  }
  const double fSeconds = std::chrono::duration<double>(now - m_rateStart).count();
  if (fSeconds > 0.2 && f.nBytes > m_nRateStartBytes) {
    f.fRate = (f.nBytes - m_nRateStartBytes) / fSeconds;
    f.fEtaSeconds = (f.nTotal - f.nBytes) / f.fRate;
  }
  return f;
}

std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
      continue;
    }
    line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

CReporter::CReporter(OutputForm form, COutputChannel& out, std::function<int()> terminalWidth, const UnitTap* pUnit)
    : m_form(form), m_out(out), m_terminalWidth(std::move(terminalWidth)), m_pUnit(pUnit) {}

void CReporter::WriteJson(const CJsonLine& line) {
  if (m_pUnit == nullptr)
    m_out.Write(line.Text());
  else if (m_pUnit->bForward)
    m_out.Write(CJsonLine().Add("unit", m_pUnit->nUnit).Append(line).Text());
}

void CReporter::Device(const DeviceChoice& choice, const Discovery& d) {
  if (m_form == OutputForm::Json) {
    CJsonLine line;
    line.Add("event", "device").Add("in", d.inName).Add("out", d.outName);
    if (!choice.ByName()) line.Add("instance", choice.nInstance);
    WriteJson(line);
    return;
  }
  if (m_bQuiet) return;
  std::string text = "Device: in \"" + d.inName + "\", out \"" + d.outName + "\"";
  if (!choice.ByName()) text += " (instance " + std::to_string(choice.nInstance) + ")";
  Message(text);
}

void CReporter::Progress(const ProgressFigures& f) {
  if (m_pUnit != nullptr && m_pUnit->progress) m_pUnit->progress(f);
  if (m_bQuiet && m_form != OutputForm::Json) return;
  const auto now = std::chrono::steady_clock::now();
  const bool bNewPhase = !m_bAnyPhase || f.phase != m_lastPhase;
  m_bAnyPhase = true;
  m_lastPhase = f.phase;
  switch (m_form) {
    case OutputForm::Json: {
      if (bNewPhase) WriteJson(CJsonLine().Add("event", "phase").Add("phase", PhaseName(f.phase)));
      // Bytes of the image written, or read back while proving: at most every 100 ms, and the
      // last one of each (the write's also when the update was only seen again once it was done).
      const bool bBytes = PhaseHasBytes(f.phase) && f.nTotal > 0;
      bool& bLastSent = m_bLastSent[f.phase == Phase::Prove ? 1 : 0];
      const bool bLast = bBytes && f.nBytes >= f.nTotal && !bLastSent;
      const bool bCounting = f.phase == Phase::Write || f.phase == Phase::Prove;
      if (!bBytes || (!bLast && (!bCounting || now - m_lastProgress < PROGRESS_INTERVAL))) return;
      m_lastProgress = now;
      bLastSent = bLastSent || bLast;
      CJsonLine line;
      line.Add("event", "progress").Add("phase", PhaseName(f.phase)).Add("bytes", f.nBytes).Add("total", f.nTotal);
      line.Add("percent", static_cast<int>(100.0 * f.nBytes / f.nTotal)).Add("rate", f.fRate);
      // Not known yet (no rate measured): null, not a number that could be taken for one.
      if (f.fEtaSeconds >= 0)
        line.Add("eta", f.fEtaSeconds);
      else
        line.Add("eta", nullptr);
      WriteJson(line);
      return;
    }
    case OutputForm::Plain: {
      const bool bCounting = f.phase == Phase::Write || f.phase == Phase::Prove;
      const int nTenth = f.nTotal > 0 && bCounting ? 10 * f.nBytes / f.nTotal : -1;
      if (!bNewPhase && nTenth == m_nLastTenth) return;
      m_nLastTenth = nTenth;
      if (f.phase == Phase::Done) return;
      m_out.Write(FormatProgress(f) + "\n");
      return;
    }
    case OutputForm::Terminal: {
      if (!bNewPhase && now - m_lastProgress < PROGRESS_INTERVAL) return;
      m_lastProgress = now;
      if (f.phase == Phase::Done) return;
      std::string line = FormatProgress(f);
      // Shorter than the terminal is wide now, so that it never wraps and "\r" redraws it.
      const int nWidth = m_terminalWidth ? m_terminalWidth() : 0;
      if (nWidth > 1 && static_cast<int>(line.size()) >= nWidth) line.resize(static_cast<std::size_t>(nWidth - 1));
      m_out.WriteReplaceable("\r" + line + "\x1b[K");
      m_bLineOpen = true;
      return;
    }
  }
}

void CReporter::EndLine() {
  if (m_bLineOpen) m_out.Write("\n");
  m_bLineOpen = false;
}

void CReporter::Message(const std::string& text) {
  if (m_bQuiet && m_form != OutputForm::Json) return;
  Report(text);
}

void CReporter::Report(const std::string& text) {
  if (m_form == OutputForm::Json) {
    WriteJson(CJsonLine().Add("event", "message").Add("text", text));
    return;
  }
  EndLine();
  m_out.Write(text + "\n");
}

void CReporter::Object(const CJsonLine& line) {
  if (m_form == OutputForm::Json) WriteJson(line);
}

namespace {

// The outcomes where the device was not reached: where the MIDI system in use says what to check.
bool NamesMidiSystem(Outcome outcome) { return outcome == Outcome::NoDevice || outcome == Outcome::CannotOpenPort; }

std::string HintOf(Outcome outcome, const std::string& midiSystem) {
  std::string hint = InfoOf(outcome).szHint;
  if (NamesMidiSystem(outcome) && !midiSystem.empty()) hint += " MIDI system in use: " + midiSystem + ".";
  return hint;
}

}  // namespace

void CReporter::Result(Outcome outcome, const std::string& message, CJsonLine extra) {
  const OutcomeInfo& info = InfoOf(outcome);
  const std::string hint = HintOf(outcome, m_midiSystem);
  if (m_pUnit != nullptr && m_pUnit->result) m_pUnit->result(outcome, message);
  if (m_form == OutputForm::Json) {
    CJsonLine line;
    line.Add("event", "result").Add("outcome", info.szName).Add("exit_code", info.nExitCode).Add("message", message);
    line.Add("schema", JSON_SCHEMA_VERSION);
    if (!m_midiSystem.empty()) line.Add("midi_system", m_midiSystem);
    if (outcome != Outcome::Success) line.Add("hint", hint);
    WriteJson(line.Append(extra));
    return;
  }
  EndLine();
  if (outcome == Outcome::Success)
    m_out.Write(OneLine(message) + "\n");
  else
    m_out.Write("Error (exit code " + std::to_string(info.nExitCode) + ", " + info.szName + "): " + OneLine(message) +
                "\nWhat to do: " + hint + "\n");
}
