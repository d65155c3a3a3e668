// The targets of the system's notifications: a notification that comes after its handle was
// closed is dropped; a close waits for a notification under way; a notification that outlasts the
// close's wait keeps its target until it ends.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/win32/NotificationTargets.h"

namespace {

using namespace std::chrono_literals;

TEST(NotificationTargets, LateNotificationAfterCloseIsDropped) {
  CNotificationTargets<int*> targets;
  int nCalls = 0;
  const std::uintptr_t nId = targets.Add(&nCalls);
  EXPECT_TRUE(targets.Call(nId, [](int* p) { ++*p; }));
  EXPECT_TRUE(targets.Close(nId, 0ms));
  EXPECT_FALSE(targets.Call(nId, [](int* p) { ++*p; }));
  EXPECT_EQ(nCalls, 1);
  EXPECT_EQ(targets.Size(), 0u);
  EXPECT_NE(targets.Add(&nCalls), nId) << "numbers are never used twice";
}

TEST(NotificationTargets, CloseWaitsForTheNotificationUnderWay) {
  CNotificationTargets<int> targets;
  const std::uintptr_t nId = targets.Add(7);
  std::promise<void> entered, release;
  std::thread system([&] {
    targets.Call(nId, [&](int) {
      entered.set_value();
      release.get_future().wait();
    });
  });
  entered.get_future().wait();
  // A close that does not wait finds it under way; the entry goes when it ends.
  EXPECT_FALSE(targets.Close(nId, 0ms));
  EXPECT_EQ(targets.Size(), 1u);
  auto closed = std::async(std::launch::async, [&] { return targets.Close(nId, 60s); });
  release.set_value();
  EXPECT_TRUE(closed.get());
  system.join();
  EXPECT_EQ(targets.Size(), 0u);
}

}  // namespace
