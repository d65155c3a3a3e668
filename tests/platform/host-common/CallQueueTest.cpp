// The queue of calls other threads make on a window: order, replaced values, wake-ups, the refresh
// interval, answers, and what a closed queue does with waiting and later calls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host-common/CallQueue.h"

namespace {

using namespace std::chrono_literals;
using Wake = CCallQueue::Wake;

// The GUI thread's side: the wake-ups the queue asked for, and a manual clock.
class QueueRig {
 public:
  QueueRig() : m_queue([this](Wake wake) { OnWake(wake); }, [this] { return m_now; }) {}

  CCallQueue& Queue() { return m_queue; }
  std::vector<Wake> Wakes() {
    std::lock_guard lock(m_mutex);
    return m_wakes;
  }
  // Waits until the queue has asked for nCount wake-ups in all (a worker is about to wait).
  void WaitWakes(std::size_t nCount) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_wakes.size() >= nCount; });
  }
  void Advance(std::chrono::milliseconds d) { m_now += d; }

  // What the calls did, in order (GUI thread only, or after the workers are joined).
  std::vector<std::string> m_log;

 private:
  void OnWake(Wake wake) {
    {
      std::lock_guard lock(m_mutex);
      m_wakes.push_back(wake);
    }
    m_cv.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Wake> m_wakes;
  CCallQueue::Clock::time_point m_now{};
  CCallQueue m_queue;
};

// Runs fn on a thread other than the GUI thread and waits for it.
void OnWorker(const std::function<void()>& fn) { std::thread(fn).join(); }

// A call that only sets a value (keyed) or any other call (unkeyed), as a worker makes it.
struct PostStep {
  std::uint32_t nKey;
  const char* szName;
};

struct CoalesceCase {
  const char* szWhat;
  std::vector<PostStep> posts;
  std::vector<std::string> expected;
};

const std::uint32_t TEXT_A = CallKeyOfItemText(1001);
const std::uint32_t TEXT_B = CallKeyOfItemText(1002);
const std::uint32_t POS = CALL_KEY_PROGRESS_POS;

TEST(CallQueueTest, ValuesNotYetShownAreReplacedOnlyAcrossOtherValues) {
  const CoalesceCase cases[] = {
      {"a later text replaces the earlier one", {{TEXT_A, "a1"}, {TEXT_A, "a2"}}, {"a2"}},
      {"positions collapse into the last", {{POS, "p1"}, {POS, "p2"}, {POS, "p3"}}, {"p3"}},
      {"other values between do not keep it",
       {{TEXT_A, "a1"}, {POS, "p1"}, {TEXT_B, "b1"}, {TEXT_A, "a2"}},
       {"p1", "b1", "a2"}},
      {"texts of different controls are kept", {{TEXT_A, "a1"}, {TEXT_B, "b1"}}, {"a1", "b1"}},
      {"a call without a key keeps the value before it",
       {{TEXT_A, "a1"}, {0, "enable"}, {TEXT_A, "a2"}},
       {"a1", "enable", "a2"}},
      {"calls without keys are never dropped", {{0, "x"}, {0, "x"}}, {"x", "x"}},
      {"only the nearest earlier value goes",
       {{TEXT_A, "a1"}, {0, "list"}, {TEXT_A, "a2"}, {TEXT_A, "a3"}},
       {"a1", "list", "a3"}},
  };
  for (const CoalesceCase& c : cases) {
    SCOPED_TRACE(c.szWhat);
    QueueRig rig;
    OnWorker([&] {
      for (const PostStep& step : c.posts) {
        const std::string name = step.szName;
        rig.Queue().Post([&rig, name] { rig.m_log.push_back(name); }, step.nKey);
      }
    });
    rig.Queue().Run();
    EXPECT_EQ(rig.m_log, c.expected);
  }
}

TEST(CallQueueTest, PostsWakeOncePerBatchAndCallsWakeAtOnce) {
  QueueRig rig;
  OnWorker([&] {
    for (int i = 0; i < 5; ++i) rig.Queue().Post([&rig, i] { rig.m_log.push_back(std::to_string(i)); });
  });
  EXPECT_EQ(rig.Wakes(), std::vector<Wake>{Wake::Soon});
  EXPECT_TRUE(rig.m_log.empty()) << "a call from another thread waits for the GUI thread";
  rig.Queue().Run();
  EXPECT_EQ(rig.m_log, (std::vector<std::string>{"0", "1", "2", "3", "4"}));

  // After a run the next batch asks again; a call that waits asks at once, every time.
  OnWorker([&] { rig.Queue().Post([] {}); });
  std::thread asker([&] { EXPECT_EQ(rig.Queue().Call<int>([] { return 7; }, -1), 7); });
  rig.WaitWakes(3);
  rig.Queue().Run();
  asker.join();
  EXPECT_EQ(rig.Wakes(), (std::vector<Wake>{Wake::Soon, Wake::Soon, Wake::Now}));
}

TEST(CallQueueTest, CallsOnTheGuiThreadRunAtOnce) {
  QueueRig rig;
  rig.Queue().Post([&] { rig.m_log.push_back("posted"); });
  EXPECT_EQ(rig.Queue().Call<int>([&] { return static_cast<int>(rig.m_log.size()); }, -1), 1);
  EXPECT_EQ(rig.m_log, std::vector<std::string>{"posted"});
  EXPECT_TRUE(rig.Wakes().empty());
}

TEST(CallQueueTest, ARunTakesOnlyTheCallsQueuedWhenItStarts) {
  QueueRig rig;
  OnWorker([&] {
    rig.Queue().Post([&] {
      rig.m_log.push_back("first");
      // A worker keeps queueing while the GUI thread is busy with the first call.
      OnWorker([&] { rig.Queue().Post([&] { rig.m_log.push_back("late"); }); });
    });
  });
  rig.Queue().Run();
  EXPECT_EQ(rig.m_log, std::vector<std::string>{"first"});
  EXPECT_EQ(rig.Wakes(), (std::vector<Wake>{Wake::Soon, Wake::Soon})) << "the late call woke the thread again";
  rig.Queue().Run();
  EXPECT_EQ(rig.m_log, (std::vector<std::string>{"first", "late"}));
}

TEST(CallQueueTest, ABoxLoopInsideACallRunsTheRestOnce) {
  QueueRig rig;
  OnWorker([&] {
    rig.Queue().Post([&] {
      rig.m_log.push_back("box opens");
      rig.Queue().Run();  // the loop of a box the call shows
      rig.m_log.push_back("box closed");
    });
    rig.Queue().Post([&] { rig.m_log.push_back("b"); });
    rig.Queue().Post([&] { rig.m_log.push_back("c"); });
  });
  rig.Queue().Run();
  EXPECT_EQ(rig.m_log, (std::vector<std::string>{"box opens", "b", "c", "box closed"}));
}

TEST(CallQueueTest, UnwaitedCallsRunAtMostOncePerRefreshInterval) {
  constexpr std::chrono::milliseconds interval(DIALOG_REFRESH_INTERVAL_MS);
  QueueRig rig;
  EXPECT_EQ(rig.Queue().DueIn(), 0ms) << "before the first run";
  rig.Queue().Run();
  const struct {
    std::chrono::milliseconds advance;
    std::chrono::milliseconds due;
  } steps[] = {{0ms, interval}, {10ms, interval - 10ms}, {interval - 11ms, 1ms}, {1ms, 0ms}, {100ms, 0ms}};
  for (const auto& step : steps) {
    rig.Advance(step.advance);
    EXPECT_EQ(rig.Queue().DueIn(), step.due);
  }
  rig.Queue().Run();
  EXPECT_EQ(rig.Queue().DueIn(), interval) << "a run starts the interval again";
}

TEST(CallQueueTest, ClosingAnswersWaitersAndIgnoresLaterCalls) {
  QueueRig rig;
  int nAnswer = 0;
  std::thread asker([&] { nAnswer = rig.Queue().Call<int>([] { return IDOK; }, IDCANCEL); });
  OnWorker([&] { rig.Queue().Post([&] { rig.m_log.push_back("queued"); }); });
  rig.WaitWakes(2);
  rig.Queue().Close();
  asker.join();
  EXPECT_EQ(nAnswer, IDCANCEL) << "a waiter gets its fallback, not the window's answer";
  EXPECT_TRUE(rig.Queue().IsClosed());

  // Later calls, from any thread, are ignored without waking anyone.
  OnWorker([&] {
    rig.Queue().Post([&] { rig.m_log.push_back("late post"); });
    EXPECT_EQ(rig.Queue().Call<int>([] { return IDOK; }, IDCANCEL), IDCANCEL);
  });
  rig.Queue().Post([&] { rig.m_log.push_back("late post on the GUI thread"); });
  EXPECT_EQ(rig.Queue().Call<int>([] { return 1; }, -1), -1);
  rig.Queue().Run();
  EXPECT_TRUE(rig.m_log.empty());
  EXPECT_EQ(rig.Wakes().size(), 2U);
}

}  // namespace
