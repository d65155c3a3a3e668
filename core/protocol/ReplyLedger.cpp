/*
 * Matches each incoming answer to the single command wait that may be open, through a small state
 * machine guarded by m_mutex. Expect has to come before the send, or a quick answer finds no open
 * wait and is counted as an anomaly. Offer moves Open to Answered, and Wait takes the answer and
 * closes. When nothing came, Wait leaves TimedOut behind, which lets Offer tell a late answer from
 * an unasked one.
 */
#include "protocol/ReplyLedger.h"

#include <numeric>

void CReplyLedger::Expect(std::uint32_t nKinds, std::uint32_t nReadLength) {
  std::lock_guard lock(m_mutex);
  if (m_state == State::Answered) Count(AnswerAnomaly::Discarded, m_answer.nKind, m_answer.nCode);
  m_state = State::Open;
  m_nKinds = nKinds;
  m_nReadLength = nReadLength;
  m_bLastTakenWasError = false;
}

CReplyLedger::WaitResult CReplyLedger::Wait(std::chrono::milliseconds timeout, LedgerAnswer* pAnswer,
                                            const std::function<bool()>& stillThere,
                                            std::chrono::milliseconds checkEvery) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  const auto ended = [this] { return m_bCancelled || m_bDeviceLost || m_state == State::Answered; };
  std::unique_lock lock(m_mutex);
  for (;;) {
    const auto now = Clock::now();
    // The last slice runs to the deadline without a check: with a 1000 ms timeout and checkEvery
    // 300, stillThere is called near 300, 600 and 900 ms.
    const bool bCheck = stillThere && checkEvery.count() > 0 && checkEvery < deadline - now;
    if (m_answered.wait_until(lock, bCheck ? now + checkEvery : deadline, ended) || !bCheck) break;
    // m_mutex is not recursive, so stillThere could not call SetDeviceLost while it is held. An
    // answer stored meanwhile is still picked up after the loop.
    lock.unlock();
    const bool bThere = stillThere();
    lock.lock();
    if (!bThere) break;
  }
  // A cancel outranks an answer already stored, and a stored answer outranks a lost device.
  if (m_bCancelled) return WaitResult::Cancelled;
  if (m_state == State::Answered) {
    if (pAnswer != nullptr) *pAnswer = m_answer;
    m_state = State::Closed;
    m_bLastTakenWasError = m_answer.nCode != REPLY_OK;
    return WaitResult::Answered;
  }
  m_state = State::TimedOut;
  ++m_nTimeOuts;
  return WaitResult::TimedOut;
}

void CReplyLedger::Abandon() {
  std::lock_guard lock(m_mutex);
  if (m_state == State::Answered) Count(AnswerAnomaly::Discarded, m_answer.nKind, m_answer.nCode);
  m_state = State::Closed;
  m_bLastTakenWasError = false;
}

bool CReplyLedger::Offer(std::uint32_t nKind, std::uint32_t nReadLength, const std::function<std::int32_t()>& store,
                         std::int32_t nCarriedCode) {
  {
    std::lock_guard lock(m_mutex);
    if (m_bCancelled) return false;  // the window is closing: nothing is taken any more
    switch (m_state) {
      case State::Closed:
        Count(m_bLastTakenWasError ? AnswerAnomaly::AfterError : AnswerAnomaly::NoWait, nKind, nCarriedCode);
        return false;
      case State::TimedOut:
        Count(AnswerAnomaly::Late, nKind, nCarriedCode);
        return false;
      case State::Answered:
        Count(AnswerAnomaly::Second, nKind, nCarriedCode);
        return false;
      case State::Open:
        break;
    }
    const bool bLengthMismatch = nKind == REPLY_KIND_READ && m_nReadLength != 0 && nReadLength != m_nReadLength;
    // With m_nKinds 0x12 (block or refusal), a status with code 11 shares no bit with the mask yet
    // is accepted through this; code 0 counts as OtherKind.
    const bool bRefusal = nKind == REPLY_KIND_STATUS && nCarriedCode != REPLY_OK &&
                          (m_nKinds & REPLY_KIND_REFUSAL) != 0;
    if (((nKind & m_nKinds) == 0 && !bRefusal) || bLengthMismatch) {
      Count(AnswerAnomaly::OtherKind, nKind, nCarriedCode);
      return false;
    }
    // store() must not call back into the ledger, which would lock m_mutex again. The state
    // changes only after it returns, so the worker cannot take a half-written answer.
    m_answer = LedgerAnswer{nKind, store(), nReadLength};
    m_state = State::Answered;
  }
  m_answered.notify_all();
  return true;
}

void CReplyLedger::Cancel() {
  {
    std::lock_guard lock(m_mutex);
    m_bCancelled = true;
  }
  m_answered.notify_all();
}

void CReplyLedger::SetDeviceLost(bool bLost) {
  {
    std::lock_guard lock(m_mutex);
    m_bDeviceLost = bLost;
  }
  m_answered.notify_all();
}

bool CReplyLedger::Cancelled() const {
  std::lock_guard lock(m_mutex);
  return m_bCancelled;
}

// m_bCancelled is not cleared, so waits after a cancel still end as Cancelled. An untaken answer
// is dropped uncounted.
void CReplyLedger::Reset() {
  std::lock_guard lock(m_mutex);
  m_state = State::Closed;
  m_bLastTakenWasError = false;
  m_anomalies.fill(0);
  m_anomaliesByKind.fill(0);
  m_nTimeOuts = 0;
  m_nAnomalousRefusals = 0;
}

int CReplyLedger::Anomalies() const {
  std::lock_guard lock(m_mutex);
  return std::accumulate(m_anomalies.begin(), m_anomalies.end(), 0);
}

int CReplyLedger::Anomalies(AnswerAnomaly kind) const {
  std::lock_guard lock(m_mutex);
  return m_anomalies[static_cast<std::size_t>(kind)];
}

int CReplyLedger::AnomaliesOfKinds(std::uint32_t nKinds) const {
  std::lock_guard lock(m_mutex);
  int n = 0;
  // A mask of 0x5 sums slots 0 and 2; the refusal bit (0x10) lies beyond the four slots and adds
  // nothing.
  for (std::size_t i = 0; i < m_anomaliesByKind.size(); ++i)
    if ((nKinds >> i) & 1u) n += m_anomaliesByKind[i];
  return n;
}

int CReplyLedger::TimeOuts() const {
  std::lock_guard lock(m_mutex);
  return m_nTimeOuts;
}

int CReplyLedger::AnomalousRefusals() const {
  std::lock_guard lock(m_mutex);
  return m_nAnomalousRefusals;
}

// Callers already hold m_mutex, so this must not lock it.
void CReplyLedger::Count(AnswerAnomaly kind, std::uint32_t nKind, std::int32_t nCarriedCode) {
  ++m_anomalies[static_cast<std::size_t>(kind)];
  if (nKind == REPLY_KIND_STATUS && nCarriedCode != REPLY_OK) ++m_nAnomalousRefusals;
  for (std::size_t i = 0; i < m_anomaliesByKind.size(); ++i)
    if (nKind == (1u << i)) ++m_anomaliesByKind[i];
}
