// Closing the window while an operation waits: every wait ends at once, no box follows, the
// threads end, and nothing reaches the window after it is gone.
#include "tests/integration/Rig.h"

namespace {

using K = HostMessageKind;
using Clock = std::chrono::steady_clock;

struct ClosingCase {
  const char* name;
  int nButton;
  K silentAfter;  // the device falls silent on receiving the first message of this kind
  // The worker stands at its wait once this holds (it may still touch the window between its
  // send and its wait, which is not what this test is about).
  std::function<bool(Rig&)> atWait;
};

bool StatusHistoryAtLeast(Rig& r, std::size_t n) { return r.host.TextHistory(IDC_STATUS).size() >= n; }

TEST(Closing, EveryWaitEndsAtOnceAndNothingTouchesTheWindowAfterwards) {
  const std::vector<ClosingCase> cases = {
      {"identity wait", IDOK, K::IdentityRequest, [](Rig&) { return true; }},
      {"StartUpdate wait", IDOK, K::StartUpdate, [](Rig& r) { return StatusHistoryAtLeast(r, 1); }},
      {"erase wait", IDOK, K::EraseRange, [](Rig& r) { return StatusHistoryAtLeast(r, 3); }},
      {"block wait", IDOK, K::WriteBlock, [](Rig& r) { return r.host.Text(IDC_STATUS).starts_with("Data"); }},
      {"FinishUpdate wait", IDOK, K::FinishUpdate, [](Rig&) { return true; }},
      {"read wait", IDC_VERSIONCHECK, K::ReadMemory, [](Rig&) { return true; }},
  };
  for (const ClosingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;  // every wait is 10 s or longer
    rig.OnReceived([&rig, kind = c.silentAfter](K k, int) {
      if (k == kind) rig.device.SetSilent(true);
    });
    rig.host.Click(c.nButton);
    ASSERT_TRUE(rig.host.WaitUntil([&] { return rig.Count(c.silentAfter) > 0 && c.atWait(rig); }));
    const auto start = Clock::now();
    rig.Destroy();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "a wait was not cut short";
    EXPECT_EQ(rig.host.IgnoredCalls(), 0);
    EXPECT_EQ(rig.host.Boxes().size(), 1u);  // the start-up warning only
  }
}

TEST(Closing, WorkerHeldInABoxIsReleasedAndEnds) {
  Rig rig;
  rig.device.SetModel(0x70);
  rig.host.HoldBoxes(true);
  rig.host.Click(IDOK);
  ASSERT_TRUE(rig.host.WaitForBoxes(2));
  const auto start = Clock::now();
  rig.Destroy();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(rig.host.Boxes().size(), 2u);
}

TEST(Closing, ClosingDuringDeviceTrafficEndsTheReceiveThread) {
  Rig rig;
  rig.OnReceived([&rig](K kind, int nth) {
    if (kind == K::WriteBlock && nth == 20) rig.device.SendBurst(80, MakeNoiseMessage(NoiseKind::OtherModel, 0x69));
  });
  rig.host.Click(IDOK);
  ASSERT_TRUE(rig.host.WaitUntil([&] { return rig.Count(K::WriteBlock) >= 20; }));
  const auto start = Clock::now();
  rig.Destroy();  // the worker was between blocks: what it still sends the window is ignored
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(rig.host.Boxes().size(), 1u);
}

}  // namespace
