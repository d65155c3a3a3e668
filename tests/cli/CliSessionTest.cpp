// The window logic on the console host, through the virtual bus, against the simulated device:
// the device sees the same conversation as from the window (update and version check, message
// for message), and a stop in the middle of writing ends after the block under way.
#include <gtest/gtest.h>

#include "platform/console/CliSession.h"
#include "tests/integration/Rig.h"

namespace {

class CQuietObserver final : public RunObserver {
 public:
  std::function<bool(const WindowState&)> stopWhen;
  void OnState(const WindowState& state, Phase phase) override {
    m_last = state;
    phases.push_back(phase);
  }
  bool StopRequested() override { return stopWhen && stopWhen(m_last); }
  std::vector<Phase> phases;

 private:
  WindowState m_last;
};

// The bytes of every message, both ways, in the order the device saw them.
std::vector<std::string> Conversation(const CSimulatedDevice& device) {
  std::vector<std::string> lines;
  for (const TraceRecord& record : device.Trace()) lines.push_back(FormatTraceLine(record));
  return lines;
}

struct CliRig {
  CliRig() : ports(bus, device) {
    g_nModelId = g_AcceptedModels[0];
    SetIdentityReplyModel(0x00);
  }
  CVirtualMidiBus bus;
  CSimulatedDevice device;
  CVirtualDevicePorts ports;
  CTestImageStore images;
  TimingTable timing = RigTiming();
};

TEST(CliSession, TheDeviceSeesTheWindowsConversation) {
  for (const int nButton : {IDOK, IDC_VERSIONCHECK}) {
    SCOPED_TRACE(nButton);
    std::vector<std::string> fromCli;
    {
      CliRig rig;
      CCliSession session(rig.bus, rig.images, rig.timing, DeviceChoice{});
      const Discovery d = session.Open();
      ASSERT_EQ(d.outcome, Outcome::Success) << d.message;
      CQuietObserver observer;
      const RunResult r = session.Run(nButton, observer);
      EXPECT_EQ(r.outcome, Outcome::Success) << r.message;
      ASSERT_TRUE(rig.device.WaitUntilIdle(std::chrono::seconds(10)));
      fromCli = Conversation(rig.device);
      if (nButton == IDOK) {
        EXPECT_EQ(rig.device.ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH), MainImage());
      }
    }
    Rig window;
    window.Run(nButton, nButton == IDC_VERSIONCHECK ? 1 : 0);
    const std::vector<std::string> fromWindow = Conversation(window.device);
    ASSERT_EQ(fromCli.size(), fromWindow.size());
    for (std::size_t i = 0; i < fromCli.size(); ++i) ASSERT_EQ(fromCli[i], fromWindow[i]) << "message " << i;
    EXPECT_GT(fromCli.size(), nButton == IDOK ? 1600u : 7u);
  }
}

// Stopped while writing: the block under way is answered and counted, no block goes after it,
// and the result says how far MAIN was written.
TEST(CliSession, StopEndsAfterTheBlockUnderWay) {
  CliRig rig;
  CCliSession session(rig.bus, rig.images, rig.timing, DeviceChoice{});
  ASSERT_EQ(session.Open().outcome, Outcome::Success);
  CQuietObserver observer;
  observer.stopWhen = [](const WindowState& state) { return state.nRangeUpper > 10 && state.nPos >= 20 * 2048; };
  const RunResult r = session.Run(IDOK, observer);
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
  EXPECT_EQ(r.phase, Phase::Write);
  EXPECT_EQ(r.nBytesTotal, MAIN_IMAGE_LENGTH);
  EXPECT_GE(r.nBytesWritten, 20 * 2048);
  EXPECT_NE(r.message.find("run the update again"), std::string::npos) << r.message;
  session.Close();
  ASSERT_TRUE(rig.device.WaitUntilIdle(std::chrono::seconds(10)));
  // Every block sent was accepted, and they are exactly the bytes reported as written.
  EXPECT_EQ(rig.device.WriteBlockAddresses().size(), rig.device.AcceptedBlockAddresses().size());
  EXPECT_EQ(rig.device.AcceptedBlockAddresses().size() * 2048, static_cast<std::size_t>(r.nBytesWritten));
  EXPECT_EQ(rig.device.ReceivedKinds().back(), HostMessageKind::WriteBlock);
}

// Stopped before anything was erased: the device's firmware is untouched.
TEST(CliSession, StopBeforeTheEraseLeavesTheFirmware) {
  CliRig rig;
  const auto before = rig.device.ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH);
  CCliSession session(rig.bus, rig.images, rig.timing, DeviceChoice{});
  ASSERT_EQ(session.Open().outcome, Outcome::Success);
  CQuietObserver observer;
  observer.stopWhen = [](const WindowState&) { return true; };
  const RunResult r = session.Run(IDOK, observer);
  EXPECT_EQ(r.outcome, Outcome::Interrupted);
  EXPECT_LE(r.phase, Phase::Start);
  EXPECT_NE(r.message.find("firmware is unchanged"), std::string::npos) << r.message;
  session.Close();
  ASSERT_TRUE(rig.device.WaitUntilIdle(std::chrono::seconds(10)));
  EXPECT_TRUE(rig.device.EraseRanges().empty());
  EXPECT_EQ(rig.device.ReadFlash(MAIN_ADDRESS, MAIN_IMAGE_LENGTH), before);
}

}  // namespace
