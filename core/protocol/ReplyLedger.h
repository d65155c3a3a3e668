// The reply event with an account of every answer.
//
// The device's answers carry no address: a worker sends one command and takes the next answer of
// a kind that command can have. Whether that answer really was the command's own is only sure
// when the stream of answers balances: one command, one answer of its kind, inside its wait. The
// ledger holds the one open wait and takes an answer for it only when it is the first of an
// accepted kind (and, for a read, of the awaited length); everything else is an anomaly, counted
// and never stored over an answer the worker has not taken:
//   - an answer while no command waits (between waits, or after a wait timed out: a late answer),
//   - a second answer inside one wait,
//   - an answer discarded when the next command's wait opened before it was taken,
//   - an answer of another kind than the command can have (or a read reply of another length).
// A wait that times out is not an anomaly by itself: if its answer never arrives it was lost, and
// the resend's answer stands; if it arrives later it shows up as one of the above.
//
// Threading: Expect, Wait and the accessors are called by the worker; Offer by the receive thread
// (the dispatcher); Cancel by the window's thread; SetDeviceLost by the backend's input thread and
// the window's thread. One lock covers the check, the store and the signal of an answer and the
// opening, taking and closing of a wait, so no answer can slip between a check and a store or
// overwrite one that is not yet taken.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Reply codes.
constexpr std::int32_t REPLY_OK = 0;
constexpr std::int32_t REPLY_READ_FAILED = 1;
constexpr std::int32_t REPLY_NOT_UPDATE_MODE = 11;
constexpr std::int32_t REPLY_CANCELLED = 255;

// Kinds of answer, as bits of a mask: a wait names the kinds its command can be answered with.
constexpr std::uint32_t REPLY_KIND_STATUS = 0x1;    // StatusMessage
constexpr std::uint32_t REPLY_KIND_BLOCK = 0x2;     // block acknowledgement
constexpr std::uint32_t REPLY_KIND_READ = 0x4;      // ReadMemoryReply (or another 0x60 message)
constexpr std::uint32_t REPLY_KIND_IDENTITY = 0x8;  // IdentityReply
constexpr std::uint32_t REPLY_KIND_ANY = 0xF;
// Only in a wait's kinds: a StatusMessage with an error code (the device refusing the command),
// where a status 0 could only be an answer to something else.
constexpr std::uint32_t REPLY_KIND_REFUSAL = 0x10;

// What made an answer an anomaly.
enum class AnswerAnomaly : std::uint8_t {
  NoWait,      // no command was waiting (between waits)
  Late,        // the wait it could belong to had timed out
  AfterError,  // the wait before had taken an error answer: a second answer to that command
  Second,      // the open wait already held an answer not yet taken
  Discarded,   // the answer was still untaken when the next command's wait opened
  OtherKind,   // a kind (or read length) the waiting command cannot have
};
constexpr std::size_t ANSWER_ANOMALY_KINDS = 6;

// The answer a wait took.
struct LedgerAnswer {
  std::uint32_t nKind = 0;        // REPLY_KIND_...
  std::int32_t nCode = REPLY_OK;  // reply code
  std::uint32_t nReadLength = 0;  // data bytes of a read reply
};

class CReplyLedger {
 public:
  enum class WaitResult { Answered, TimedOut, Cancelled };

  // Opens the wait for the command about to be sent: answers of nKinds count from now on. With
  // nReadLength, only a read reply of exactly that many data bytes answers it. An answer that
  // arrived for the previous wait and was never taken is discarded (an anomaly).
  void Expect(std::uint32_t nKinds, std::uint32_t nReadLength = 0);
  // Waits for the open wait's answer. Answered: *pAnswer holds it and the wait is closed;
  // TimedOut: the wait is closed, a later answer to it counts as late; Cancelled: Cancel was called.
  // With stillThere and a checkEvery above 0, a wait longer than checkEvery calls it (without the
  // lock) that often; false ends the wait at once as timed out (it has marked the device lost).
  WaitResult Wait(std::chrono::milliseconds timeout, LedgerAnswer* pAnswer,
                  const std::function<bool()>& stillThere = {},
                  std::chrono::milliseconds checkEvery = std::chrono::milliseconds(0));
  // Closes an open wait without taking anything (a command that did not go out).
  void Abandon();

  // An answer of nKind arrived (read replies with their data length; a status with the code it
  // carries). When it answers the open wait, store() runs under the lock, writes whatever state
  // the answer carries and returns its reply code, and the waiting worker is woken; true.
  // Otherwise store() does not run, the anomaly is counted (with its code) and false is returned.
  bool Offer(std::uint32_t nKind, std::uint32_t nReadLength, const std::function<std::int32_t()>& store,
             std::int32_t nCarriedCode = REPLY_OK);

  // Ends every wait, now and later, with Cancelled.
  void Cancel();
  bool Cancelled() const;
  // The device is gone (bLost) or reachable again: while it is gone no answer can come, so every
  // wait, now and later, ends at once as timed out (a cancel still wins). Called from the
  // backend's thread when the device's port goes away, and by the window's thread before it opens
  // the ports afresh. Reset leaves it as it is.
  void SetDeviceLost(bool bLost);
  // Starts a new account (a new operation): counts back to zero, no wait open.
  void Reset();

  // Anomalies counted since the last Reset, in all and of one kind.
  int Anomalies() const;
  int Anomalies(AnswerAnomaly kind) const;
  // Anomalies of answers of the kinds in nKinds (REPLY_KIND_...) since the last Reset.
  int AnomaliesOfKinds(std::uint32_t nKinds) const;
  // Waits that timed out since the last Reset.
  int TimeOuts() const;
  // Anomalous status answers that carried an error code, since the last Reset.
  int AnomalousRefusals() const;

 private:
  enum class State { Closed, Open, Answered, TimedOut };
  void Count(AnswerAnomaly kind, std::uint32_t nKind, std::int32_t nCarriedCode);

  mutable std::mutex m_mutex;
  std::condition_variable m_answered;
  State m_state = State::Closed;
  std::uint32_t m_nKinds = 0;
  std::uint32_t m_nReadLength = 0;
  LedgerAnswer m_answer;
  bool m_bLastTakenWasError = false;
  bool m_bCancelled = false;
  bool m_bDeviceLost = false;
  std::array<int, ANSWER_ANOMALY_KINDS> m_anomalies{};
  std::array<int, 4> m_anomaliesByKind{};  // by the bit of the answer's REPLY_KIND_
  int m_nTimeOuts = 0;
  int m_nAnomalousRefusals = 0;
};
