// The interface's cable pulled in the middle of an operation: the bus removes its ports and the
// window logic hears of it at once. Every step ends with its own time-out box right away (the
// waits here are long, so an operation that waited out its limits would not end within the
// test's bounds), never with success; the report says the device was lost, where, and how much
// was written. Plugged back in and found again by "Rescan Device", the device takes a whole new
// update.
#include "tests/integration/Rig.h"
#include "tests/support/LinkProbe.h"

#include <algorithm>

namespace {

using K = HostMessageKind;

const char* const COMPLETED = "Version update completed.";

// bSilent: the backend never says that the device went; only its listing shows it (the link's
// backstop looks there after a failed send and during long waits).
void EveryStepEndsAtOnceWithItsBox(bool bSilent) {
  struct Case {
    const char* name;
    int nButton;
    K kind;  // the cable is pulled as the device takes in the nth message of this kind
    int nth;
    const char* szBox;
    OperationPhase lostPhase;
    int nBytesAcked;
  };
  const std::vector<Case> cases = {
      {"identity handshake of an update", IDOK, K::IdentityRequest, 1, "Time out error(1)", OperationPhase::Identify,
       0},
      {"start of the update", IDOK, K::StartUpdate, 1, "Time out error(2)", OperationPhase::Start, 0},
      {"erase", IDOK, K::EraseRange, 2, "Time out error(3)", OperationPhase::Erase, 0},
      {"after the erase was answered", IDOK, K::WriteBlock, 1, "Time out error(4)", OperationPhase::Write, 0},
      {"in the middle of writing", IDOK, K::WriteBlock, 100, "Time out error(4)", OperationPhase::Write, 99 * 2048},
      {"end of the update", IDOK, K::FinishUpdate, 1, "Time out error(5)", OperationPhase::Finish, MAIN_IMAGE_LENGTH},
      {"identity handshake of a version check", IDC_VERSIONCHECK, K::IdentityRequest, 1, "Time out error(1)",
       OperationPhase::Identify, 0},
      {"version check's read", IDC_VERSIONCHECK, K::ReadMemory, 2, "Time out error(6)", OperationPhase::Read, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;  // every wait long: only the news of the pulled cable ends one promptly
    rig.bus.SetSilentRemoval(bSilent);
    rig.OnReceived([&rig, &c](K kind, int nth) {
      if (kind == c.kind && nth == c.nth) rig.ports.Unplug();
    });
    rig.Run(c.nButton);
    auto boxes = rig.ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], c.szBox);
    // Nothing was sent again after the cable went: no second attempt, no resent block (a resend
    // that fails at once still shows its status line again).
    EXPECT_EQ(rig.Count(c.kind), c.nth);
    if (c.kind == K::WriteBlock) {
      const auto status = rig.host.TextHistory(IDC_STATUS);
      ASSERT_FALSE(status.empty());
      EXPECT_EQ(std::count(status.begin(), status.end(), status.back()), 1) << status.back();
    }
    EXPECT_NE(rig.host.Text(IDC_STATUS), COMPLETED);
    EXPECT_TRUE(rig.host.Enabled(IDC_RESCAN));
    EXPECT_EQ(rig.dlg.m_bBusy, 0);
    const OperationReport report = rig.FinalReport();
    EXPECT_FALSE(report.bCompleted);
    EXPECT_TRUE(report.bDeviceLost);
    EXPECT_EQ(report.lostPhase, c.lostPhase);
    EXPECT_EQ(report.nBytesAcked, c.nBytesAcked);
    EXPECT_EQ(Probe(rig.dlg).m_midiOut.SetAsideCount(), 0u);
    if (bSilent) continue;  // the way back is the same either way: shown once

    // Plugged back in: the rescan finds it, and a new update runs to the end on fresh ports.
    rig.OnReceived({});
    rig.ports.Replug();
    rig.host.Click(IDC_RESCAN);
    ASSERT_TRUE(rig.host.WaitUntil([&] { return rig.host.Enabled(IDOK); })) << "the device was not found again";
    rig.Run(IDOK);
    EXPECT_EQ(rig.ErrorBoxes().size(), 1u) << "the update after the re-plug failed";
    EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
    EXPECT_TRUE(rig.MainArea() == MainImage());
    const OperationReport again = rig.FinalReport();
    EXPECT_TRUE(again.bCompleted);
    EXPECT_FALSE(again.bDeviceLost);
  }
}

TEST(Unplug, EveryStepEndsAtOnceWithItsBoxAndARescanFindsTheDeviceAgain) { EveryStepEndsAtOnceWithItsBox(false); }

TEST(Unplug, ABackendThatNeverReportsTheRemovalIsCaughtByTheListing) { EveryStepEndsAtOnceWithItsBox(true); }

}  // namespace
