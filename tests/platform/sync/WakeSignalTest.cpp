#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Sync.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto LONG_WAIT = std::chrono::seconds(60);  // never reached when the signal works

// A signal given after the count was taken ends the wait at once, also when it came before the
// wait began; with no signal since, a wait ends at its deadline, false.
TEST(WakeSignalTest, WaitEndsOnASignalSinceTheCountWasTaken) {
  CWakeSignal signal;
  const std::uint32_t nBefore = signal.Count();
  EXPECT_FALSE(signal.WaitSince(nBefore, Clock::now()));  // the deadline has passed: no sleep
  signal.Signal();
  EXPECT_NE(signal.Count(), nBefore);
  EXPECT_TRUE(signal.WaitSince(nBefore, Clock::now() + LONG_WAIT));
  EXPECT_FALSE(signal.WaitSince(signal.Count(), Clock::now()));
}

// One signal wakes every waiter, each waiting on a condition of its own that the signalling thread
// made true first; no waiter waits out its deadline, however the threads interleave.
TEST(WakeSignalTest, OneSignalWakesEveryWaiter) {
  constexpr int WAITERS = 4;
  constexpr int ROUNDS = 200;
  CWakeSignal signal;
  std::atomic<int> nRound{0};
  std::atomic<int> nLate{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < WAITERS; ++w)
    waiters.emplace_back([&] {
      for (int r = 1; r <= ROUNDS; ++r) {
        const auto deadline = Clock::now() + LONG_WAIT;
        for (;;) {
          const std::uint32_t nSeen = signal.Count();
          if (nRound.load() >= r) break;
          if (!signal.WaitSince(nSeen, deadline) && Clock::now() >= deadline) {
            ++nLate;
            break;
          }
        }
      }
    });
  for (int r = 1; r <= ROUNDS; ++r) {
    nRound.store(r);
    signal.Signal();
    if (r % 16 == 0) std::this_thread::yield();
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(nLate.load(), 0);
}

}  // namespace
