/*
 * Keeps one report behind a mutex and numbers its changes, so that other threads can copy it or
 * sleep until it moves on. Readers get copies, so what they hold doesn't change under them.
 */
#include "update/OperationReport.h"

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
    // Runs with the mutex held, so fn must not call back into this recorder.
    fn(m_report);
    ++m_report.nSeq;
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
