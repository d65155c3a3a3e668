#include "update/OperationReport.h"

#include <string_view>

#include "device/FlashMap.h"
#include "platform/CodePage.h"
#include "res/Strings.h"

namespace {

// The longest version report the window shows.
constexpr std::size_t VERSION_REPORT_LIMIT = 1023;

// A tag's bytes up to the first zero byte; text in the system code page, returned as UTF-8.
std::string TagText(const char* pBytes, std::size_t nSize) {
  std::size_t n = 0;
  while (n < nSize && pBytes[n] != '\0') ++n;
  return SystemCodePageToUtf8(std::string_view(pBytes, n));
}

}  // namespace

std::string DeviceTagText(const OperationReport& report, int nArea) {
  return TagText(report.szDeviceTag[nArea], sizeof report.szDeviceTag[nArea]);
}

std::string ImageTagText(const OperationReport& report, int nArea) {
  return TagText(report.szImageTag[nArea], sizeof report.szImageTag[nArea]);
}

std::string VersionReportText(const OperationReport& report) {
  std::string device[AREA_COUNT], image[AREA_COUNT];
  const char* marker[AREA_COUNT];
  for (int a = 0; a < AREA_COUNT; ++a) {
    device[a] = DeviceTagText(report, a);
    image[a] = ImageTagText(report, a);
    marker[a] = image[a] == "    " ? "  " : "->";
  }
  std::string text = FormatText(VERSION_REPORT_FORMAT, device[0].c_str(), marker[0], image[0].c_str(),
                                device[1].c_str(), marker[1], image[1].c_str(), device[2].c_str(), marker[2],
                                image[2].c_str());
  if (text.size() > VERSION_REPORT_LIMIT) text.resize(VERSION_REPORT_LIMIT);
  return text;
}

const char* OperationPhaseName(OperationPhase phase) {
  switch (phase) {
    case OperationPhase::Idle:
      return "idle";
    case OperationPhase::Identify:
      return "identify";
    case OperationPhase::Start:
      return "start";
    case OperationPhase::Erase:
      return "erase";
    case OperationPhase::Write:
      return "write";
    case OperationPhase::Prove:
      return "prove";
    case OperationPhase::Finish:
      return "finish";
    case OperationPhase::Read:
      return "read";
    case OperationPhase::Done:
      return "done";
  }
  return "?";
}

const char* FlashEvidenceName(FlashEvidence evidence) {
  switch (evidence) {
    case FlashEvidence::None:
      return "none";
    case FlashEvidence::NotReadBack:
      return "not-read-back";
    case FlashEvidence::EveryBlock:
      return "every-block";
    case FlashEvidence::WholeContent:
      return "whole-content";
  }
  return "?";
}

OperationReport COperationRecorder::Snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_report;
}

OperationReport COperationRecorder::WaitChange(std::uint64_t nSeq, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // A change made before this call ends the wait at once, as only the numbers are compared; after
  // a timeout nSeq is still the caller's.
  m_changed.wait_for(lock, timeout, [&] { return m_report.nSeq != nSeq; });
  return m_report;
}

void COperationRecorder::Change(const std::function<void(OperationReport&)>& fn) {
  {
    std::lock_guard lock(m_mutex);
    fn(m_report);
    ++m_report.nSeq;
    m_lastWake = std::chrono::steady_clock::now();
    m_nQuietNotes = 0;
  }
  m_changed.notify_all();
}

void COperationRecorder::Note(const std::function<void(OperationReport&)>& fn) {
  {
    std::lock_guard lock(m_mutex);
    fn(m_report);
    ++m_report.nSeq;
    const auto now = std::chrono::steady_clock::now();
    if (++m_nQuietNotes < NOTE_WAKE_STEPS && now - m_lastWake < NOTE_WAKE_INTERVAL) return;
    m_lastWake = now;
    m_nQuietNotes = 0;
  }
  m_changed.notify_all();
}

void COperationRecorder::Begin(OperationKind kind) {
  Change([kind](OperationReport& r) {
    // Kept so that waiters see a change: at 7 before, it is 8 once Change has added one.
    const std::uint64_t nSeq = r.nSeq;
    r = OperationReport{};
    r.nSeq = nSeq;
    r.kind = kind;
    r.phase = OperationPhase::Identify;
  });
}
