// The answer ledger's rules as a table: a sequence of waits and answers, and what was taken and
// what was counted as an anomaly.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "protocol/ReplyLedger.h"

namespace {

using namespace std::chrono_literals;

// One step: 'E' opens a wait for kinds, 'A' offers an answer of a kind with a code, 'W' waits
// (0 ms), 'w' waits without a limit a healthy device would meet (an hour), 'X' abandons the wait,
// 'C' cancels, 'L' marks the device lost, 'R' reachable again.
struct Step {
  char op;
  std::uint32_t nKind = REPLY_KIND_BLOCK;
  std::int32_t nCode = REPLY_OK;
};

struct LedgerCase {
  const char* name;
  std::vector<Step> steps;
  std::string taken;  // per 'W': 'a' answered (with 'A' steps' codes in order), 't' timed out, 'c' cancelled
  std::vector<std::int32_t> codes;  // codes of the answers taken, in order
  AnswerAnomaly anomaly;
  int nAnomalies;
};

const std::uint32_t S = REPLY_KIND_STATUS;
const std::uint32_t B = REPLY_KIND_BLOCK;
const std::uint32_t SB = REPLY_KIND_STATUS | REPLY_KIND_BLOCK;

std::vector<LedgerCase> Cases() {
  return {
      {"one command, one answer", {{'E', SB}, {'A', B}, {'W'}}, "a", {0}, AnswerAnomaly::NoWait, 0},
      {"a second answer inside one wait never overwrites the first",
       {{'E', SB}, {'A', S, 5}, {'A', B}, {'W'}},
       "a",
       {5},
       AnswerAnomaly::Second,
       1},
      {"an answer after the wait was taken",
       {{'E', SB}, {'A', B}, {'W'}, {'A', B}},
       "a",
       {0},
       AnswerAnomaly::NoWait,
       1},
      {"an answer discarded when the next wait opens",
       {{'E', SB}, {'A', B}, {'E', SB}, {'W'}},
       "t",
       {},
       AnswerAnomaly::Discarded,
       1},
      {"a late answer after a time-out", {{'E', SB}, {'W'}, {'A', B}}, "t", {}, AnswerAnomaly::Late, 1},
      {"an error answer followed by another answer",
       {{'E', SB}, {'A', S, 5}, {'W'}, {'A', B}},
       "a",
       {5},
       AnswerAnomaly::AfterError,
       1},
      {"an answer of another kind", {{'E', S}, {'A', B}, {'W'}}, "t", {}, AnswerAnomaly::OtherKind, 1},
      {"a time-out whose answer never comes is no anomaly",
       {{'E', SB}, {'W'}, {'E', SB}, {'A', B}, {'W'}},
       "ta",
       {0},
       AnswerAnomaly::Late,
       0},
      {"an abandoned wait takes nothing", {{'E', SB}, {'X'}, {'A', B}}, "", {}, AnswerAnomaly::NoWait, 1},
      {"a lost device ends the wait at once",
       {{'E', SB}, {'L'}, {'w'}, {'E', SB}, {'w'}},
       "tt",
       {},
       AnswerAnomaly::NoWait,
       0},
      {"an answer taken before the device was lost is still the wait's",
       {{'E', SB}, {'A', S, 5}, {'L'}, {'W'}},
       "a",
       {5},
       AnswerAnomaly::NoWait,
       0},
      {"a cancel wins over a lost device", {{'E', SB}, {'L'}, {'C'}, {'w'}}, "c", {}, AnswerAnomaly::NoWait, 0},
      {"a device back again is waited for",
       {{'E', SB}, {'L'}, {'R'}, {'A', B}, {'W'}},
       "a",
       {0},
       AnswerAnomaly::NoWait,
       0},
      {"a cancelled ledger takes nothing and counts nothing",
       {{'E', SB}, {'C'}, {'A', B}, {'W'}},
       "c",
       {},
       AnswerAnomaly::NoWait,
       0},
  };
}

TEST(ReplyLedgerTest, TableOfAnswerSequences) {
  for (const LedgerCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    CReplyLedger ledger;
    std::string taken;
    std::vector<std::int32_t> codes;
    int nStored = 0;
    int nOffersTaken = 0;
    for (const Step& step : c.steps) {
      switch (step.op) {
        case 'E':
          ledger.Expect(step.nKind);
          break;
        case 'X':
          ledger.Abandon();
          break;
        case 'C':
          ledger.Cancel();
          break;
        case 'L':
        case 'R':
          ledger.SetDeviceLost(step.op == 'L');
          break;
        case 'A': {
          const bool bTaken = ledger.Offer(step.nKind, 0, [&] {
            ++nStored;
            return step.nCode;
          });
          nOffersTaken += bTaken ? 1 : 0;
          break;
        }
        case 'W':
        case 'w': {
          LedgerAnswer answer;
          // A long wait runs beside the test, so one that does not end fails the test instead.
          auto result = std::async(std::launch::async, [&] { return ledger.Wait(step.op == 'W' ? 0ms : 1h, &answer); });
          if (result.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            ledger.Cancel();
          }
          switch (result.get()) {
            case CReplyLedger::WaitResult::Answered:
              taken += 'a';
              codes.push_back(answer.nCode);
              break;
            case CReplyLedger::WaitResult::TimedOut:
              taken += 't';
              break;
            case CReplyLedger::WaitResult::Cancelled:
              taken += 'c';
              break;
          }
          break;
        }
      }
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(ledger.Anomalies(), c.nAnomalies);
    if (c.nAnomalies > 0) {
      EXPECT_EQ(ledger.Anomalies(c.anomaly), c.nAnomalies);
    }
    // The state an answer carries is written only for an answer that is taken.
    EXPECT_EQ(nStored, nOffersTaken);
  }
}

TEST(ReplyLedgerTest, ReadReplyMustHaveTheAwaitedLength) {
  CReplyLedger ledger;
  ledger.Expect(REPLY_KIND_READ | REPLY_KIND_STATUS, 2044);
  bool bStored = false;
  EXPECT_FALSE(ledger.Offer(REPLY_KIND_READ, 2048, [&] { return bStored = true, REPLY_OK; }));
  EXPECT_FALSE(bStored) << "a reply of another length writes no data";
  EXPECT_EQ(ledger.Anomalies(AnswerAnomaly::OtherKind), 1);
  EXPECT_EQ(ledger.AnomaliesOfKinds(REPLY_KIND_READ), 1);
  EXPECT_EQ(ledger.AnomaliesOfKinds(REPLY_KIND_STATUS | REPLY_KIND_BLOCK), 0);
  EXPECT_TRUE(ledger.Offer(REPLY_KIND_READ, 2044, [] { return REPLY_OK; }));
  LedgerAnswer answer;
  ASSERT_EQ(ledger.Wait(0ms, &answer), CReplyLedger::WaitResult::Answered);
  EXPECT_EQ(answer.nReadLength, 2044u);
}

// A wait for refusals takes a status with an error code but not a status 0 (which carries nothing
// for it and is counted); an error code among the anomalies is counted as a refusal.
TEST(ReplyLedgerTest, RefusalWaitTakesOnlyErrorStatusesAndRefusalsAreCounted) {
  CReplyLedger ledger;
  const auto status = [](std::int32_t nCode) { return [nCode] { return nCode; }; };
  ledger.Expect(REPLY_KIND_IDENTITY | REPLY_KIND_REFUSAL);
  EXPECT_FALSE(ledger.Offer(REPLY_KIND_STATUS, 0, status(REPLY_OK), REPLY_OK));
  EXPECT_EQ(ledger.Anomalies(AnswerAnomaly::OtherKind), 1);
  EXPECT_EQ(ledger.AnomalousRefusals(), 0);
  EXPECT_TRUE(ledger.Offer(REPLY_KIND_STATUS, 0, status(5), 5));
  LedgerAnswer answer;
  ASSERT_EQ(ledger.Wait(0ms, &answer), CReplyLedger::WaitResult::Answered);
  EXPECT_EQ(answer.nCode, 5);
  EXPECT_FALSE(ledger.Offer(REPLY_KIND_STATUS, 0, status(7), 7));  // no wait open
  EXPECT_EQ(ledger.AnomalousRefusals(), 1);
  ledger.Reset();
  EXPECT_EQ(ledger.AnomalousRefusals(), 0);
}

// Many answers race one waiting worker: exactly one is taken per wait, the one taken is the first
// offered (its state is the one stored), and every other is counted.
TEST(ReplyLedgerTest, RacingAnswersAreEachTakenOrCountedOnce) {
  constexpr int ROUNDS = 200;
  CReplyLedger ledger;
  std::atomic<int> nTaken{0};
  for (int nRound = 0; nRound < ROUNDS; ++nRound) {
    ledger.Expect(SB);
    std::atomic<int> nFirst{-1};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i)
      senders.emplace_back([&, i] {
        if (ledger.Offer(B, 0, [&] {
              int nExpected = -1;
              nFirst.compare_exchange_strong(nExpected, i);
              return i;
            }))
          ++nTaken;
      });
    LedgerAnswer answer;
    ASSERT_EQ(ledger.Wait(10s, &answer), CReplyLedger::WaitResult::Answered);
    for (auto& t : senders) t.join();
    EXPECT_EQ(answer.nCode, nFirst.load());
  }
  EXPECT_EQ(nTaken.load(), ROUNDS);
  EXPECT_EQ(ledger.Anomalies(), 2 * ROUNDS);
}

}  // namespace
