// "Execute" against the simulated device: the complete update, every exit of the procedure, the
// retry rules of erasing and programming, and the mends (a late answer never satisfies a later
// command's wait; an error answer to FinishUpdate is not reported as success).
#include "tests/integration/Rig.h"

#include "protocol/Codec.h"
#include "tests/support/LinkProbe.h"

namespace {

using K = HostMessageKind;

const char* const COMPLETED = "Version update completed.";

TEST(Update, CompleteUpdateWritesExactlyTheImage) {
  Rig rig;
  rig.Run(IDOK);
  EXPECT_TRUE(rig.ErrorBoxes().empty());
  EXPECT_EQ(rig.MainArea(), MainImage());
  EXPECT_EQ(rig.device.VersionTag(2), "1.12");

  // What went to the device, in order: the erase with its evidence (two words read before it,
  // three after), the blocks, then short reads that prove the blocks, most of them two at a time
  // (a read across the boundary of two blocks), then FinishUpdate.
  std::vector<K> expected = {K::IdentityRequest, K::StartUpdate, K::ReadMemory, K::ReadMemory, K::EraseRange,
                             K::EraseRange,      K::ReadMemory,  K::ReadMemory, K::ReadMemory};
  expected.insert(expected.end(), 820, K::WriteBlock);
  const auto kinds = rig.device.ReceivedKinds();
  ASSERT_GT(kinds.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), kinds.begin()));
  EXPECT_EQ(kinds.back(), K::FinishUpdate);
  const auto nProofReads = std::count(kinds.begin() + static_cast<std::ptrdiff_t>(expected.size()), kinds.end() - 1,
                                      K::ReadMemory);
  EXPECT_EQ(nProofReads + static_cast<std::ptrdiff_t>(expected.size()) + 1, static_cast<std::ptrdiff_t>(kinds.size()));
  EXPECT_GE(nProofReads, 410);
  EXPECT_LE(nProofReads, 420);
  const OperationReport report = rig.FinalReport();
  EXPECT_EQ(report.evidence, FlashEvidence::EveryBlock);
  EXPECT_EQ(report.nDoubts, 0);
  using Range = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(rig.device.EraseRanges(), (std::vector<Range>{{0x3F3000, 0x1000}, {MAIN_ADDRESS, MAIN_SIZE}}));
  const auto addresses = rig.device.WriteBlockAddresses();
  ASSERT_EQ(addresses.size(), 820u);
  for (std::size_t i = 0; i < addresses.size(); ++i) ASSERT_EQ(addresses[i], MAIN_ADDRESS + 2048 * i);

  // What the window showed.
  EXPECT_EQ(rig.host.TextHistory(IDC_REGION), (std::vector<std::string>{"0/2", "1/2", "2/2"}));
  const auto status = rig.host.TextHistory(IDC_STATUS);
  ASSERT_GE(status.size(), 4u);
  EXPECT_EQ(status.back(), COMPLETED);
  EXPECT_EQ(status[status.size() - 2], "Data transmit  1677312 / 1679360 ");
  EXPECT_NE(std::find(status.begin(), status.end(), "Data transmit  0 / 1679360 "), status.end());
  EXPECT_EQ(std::find(status.begin(), status.end(), "Data transmit  1679360 / 1679360 "), status.end());
  EXPECT_NE(std::find(status.begin(), status.end(), "Erasing Flash memory."), status.end());
  const auto ranges = rig.host.ProgressRangeHistory();
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[ranges.size() - 2], (std::pair<int, int>{0, 10}));
  EXPECT_EQ(ranges.back(), (std::pair<int, int>{0, MAIN_IMAGE_LENGTH}));
  // The erase shows 1, 10, 1, 10; the writing runs up to the full length.
  auto progress = rig.host.ProgressHistory();
  auto erase = std::find(progress.begin(), progress.end(), 1);
  ASSERT_GE(progress.end() - erase, 4);
  EXPECT_EQ(std::vector<int>(erase, erase + 4), (std::vector<int>{1, 10, 1, 10}));
  EXPECT_EQ(progress.back(), MAIN_IMAGE_LENGTH);
  EXPECT_EQ(rig.host.Text(IDC_REGION), "2/2");

  EXPECT_FALSE(rig.host.Enabled(IDOK));
  EXPECT_TRUE(rig.host.Enabled(IDC_RESCAN));
  EXPECT_FALSE(rig.host.Enabled(IDC_VERSIONCHECK));
  EXPECT_EQ(rig.dlg.m_bBusy, 0);
  // The device now answers identity requests with this model.
  EXPECT_EQ(rig.dlg.GetIdentityReplyModel(), 0x69);
}

TEST(Update, SecondAcceptedModelIsUpdatedToo) {
  SimDeviceConfig config;
  config.nModel = 0x6A;
  Rig rig(config);
  rig.Run(IDOK);
  EXPECT_TRUE(rig.ErrorBoxes().empty());
  EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
  EXPECT_EQ(rig.MainArea(), MainImage());
  EXPECT_EQ(Probe(rig.dlg).m_nModelId, 0x6A);
  EXPECT_EQ(rig.dlg.GetIdentityReplyModel(), 0x6A);
}

// An exit of the procedure before any region: its box, a cleared display, restored buttons.
struct EarlyExit {
  const char* name;
  std::function<void(Rig&)> arrange;
  const char* szBox;
  std::function<TimingTable()> timing;
};

TEST(Update, EarlyExitsShowTheirBoxClearTheDisplayAndRestoreTheButtons) {
  const std::vector<EarlyExit> cases = {
      {"no identity reply after three attempts", [](Rig& r) { r.device.SetSilent(true); }, "Time out error(1)",
       [] {
         TimingTable t = RigTiming();
         t.identityWait = std::chrono::milliseconds(100);
         return t;
       }},
      {"identity answered with an error code",
       [](Rig& r) {
         r.device.SetSilent(true);
         r.OnReceived([&r](K kind, int) {
           if (kind == K::IdentityRequest) r.Inject(r.Status(0x05));
         });
       },
       "Illegal device connected.", RigTiming},
      {"model not accepted", [](Rig& r) { r.device.SetModel(0x6B); }, "Illegal device connected.", RigTiming},
      {"no answer to StartUpdate",
       [](Rig& r) {
         r.OnReceived([&r](K kind, int) {
           if (kind == K::StartUpdate) r.device.SetSilent(true);
         });
       },
       "Time out error(2)",
       [] {
         TimingTable t = RigTiming();
         t.commandWait = std::chrono::milliseconds(2000);
         return t;
       }},
      {"not in update mode", [](Rig& r) { r.device.SetUpdateMode(false); }, "Please set the Version update mode.",
       RigTiming},
      {"StartUpdate answered with another code",
       [](Rig& r) { r.device.AnswerWithStatus(sysex::CMD_START_UPDATE, 0x05); }, "Transfer error occurred.", RigTiming},
  };
  for (const EarlyExit& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({}, c.timing());
    c.arrange(rig);
    rig.Run(IDOK);
    auto boxes = rig.ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], c.szBox);
    EXPECT_EQ(rig.host.Text(IDC_STATUS), "");
    EXPECT_EQ(rig.host.Text(IDC_REGION), "");
    EXPECT_EQ(rig.host.ProgressPos(), 0);
    EXPECT_TRUE(rig.host.Enabled(IDOK));
    EXPECT_TRUE(rig.host.Enabled(IDC_RESCAN));
    EXPECT_FALSE(rig.host.Enabled(IDC_VERSIONCHECK));
    EXPECT_EQ(rig.device.WriteBlockAddresses().size(), 0u);
    EXPECT_EQ(rig.device.EraseRanges().size(), 0u);
  }
}

TEST(Update, SilentDeviceGetsThreeIdentityRequests) {
  TimingTable t = RigTiming();
  t.identityWait = std::chrono::milliseconds(100);
  Rig rig({}, t);
  rig.device.SetSilent(true);
  rig.Run(IDOK);
  EXPECT_EQ(rig.Count(K::IdentityRequest), 3);
  EXPECT_EQ(rig.device.ReceivedKinds(), (std::vector<K>{K::IdentityRequest, K::IdentityRequest, K::IdentityRequest}));
}

TEST(Update, IdentityReplyOnTheThirdAttemptIsTakenAsOnTheFirst) {
  TimingTable t = RigTiming();
  t.identityWait = std::chrono::milliseconds(1000);
  Rig rig({}, t);
  rig.device.DropAnswers(2);
  rig.Run(IDOK);
  EXPECT_TRUE(rig.ErrorBoxes().empty());
  EXPECT_EQ(rig.Count(K::IdentityRequest), 3);
  EXPECT_EQ(rig.MainArea(), MainImage());
}

TEST(Update, RejectedModelStaysTheModelByte) {
  SimDeviceConfig config;
  config.nModel = 0x6B;
  Rig rig(config);
  rig.Run(IDOK);
  EXPECT_EQ(Probe(rig.dlg).m_nModelId, 0x6B);
  EXPECT_EQ(rig.dlg.GetIdentityReplyModel(), 0x00);  // the stored reply is left alone
}

TEST(Update, EraseToleratesSixErrorRepliesAndEndsAtTheSeventh) {
  for (int nErrors : {6, 7}) {
    SCOPED_TRACE(nErrors);
    Rig rig;
    // The first erase command is answered by the test: nErrors error replies, one per wait
    // (each wait shows progress 1 first), then OK.
    rig.OnReceived([&rig](K kind, int nth) {
      if (kind == K::EraseRange) rig.device.SetSilent(nth == 1);
    });
    rig.host.Click(IDOK);
    for (int i = 1; i <= nErrors + 1; ++i) {
      ASSERT_TRUE(rig.host.WaitUntil([&] {
        auto p = rig.host.ProgressHistory();
        return std::count(p.begin(), p.end(), 1) >= i || !rig.ErrorBoxes().empty();
      }));
      if (rig.ErrorBoxes().size() > 0) break;
      rig.Inject(rig.Status(i <= nErrors ? 0x05 : 0x00));
    }
    if (nErrors == 6) {
      // Resumed: the second erase is the device's own again.
      ASSERT_TRUE(rig.host.WaitUntil([&] { return rig.dlg.m_bBusy == 0; }));
      EXPECT_TRUE(rig.ErrorBoxes().empty());
      EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
      EXPECT_EQ(rig.Count(K::EraseRange), 2);  // the erase command was never sent again
    } else {
      ASSERT_TRUE(rig.host.WaitUntil([&] { return rig.dlg.m_bBusy == 0; }));
      auto boxes = rig.ErrorBoxes();
      ASSERT_EQ(boxes.size(), 1u);
      ExpectErrorBox(boxes[0], "Transfer error occurred.");
      EXPECT_EQ(rig.Count(K::EraseRange), 1);
      EXPECT_EQ(rig.Count(K::WriteBlock), 0);  // the program row never starts
      EXPECT_EQ(rig.host.Text(IDC_REGION), "1/2");
      EXPECT_EQ(rig.host.Text(IDC_STATUS), "Erasing Flash memory.");
      EXPECT_TRUE(rig.host.Enabled(IDOK));
    }
  }
}

TEST(Update, EraseTimeOutIsNeverRetried) {
  TimingTable t = RigTiming();
  t.commandWait = std::chrono::milliseconds(2000);
  Rig rig({}, t);
  rig.OnReceived([&rig](K kind, int) {
    if (kind == K::EraseRange) rig.device.SetSilent(true);
  });
  rig.Run(IDOK);
  auto boxes = rig.ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  ExpectErrorBox(boxes[0], "Time out error(3)");
  EXPECT_EQ(rig.Count(K::EraseRange), 1);
  EXPECT_EQ(rig.host.ProgressPos(), 1);
  EXPECT_EQ(rig.host.Text(IDC_REGION), "1/2");
}

// Programming: 31 failures in a row on one block are tolerated, the 32nd ends it; rejections and
// lost answers count alike, and the kind of the last failure picks the box. The device rejects
// the block nRejections times, then loses the answer to the next send if asked to.
TEST(Update, ThirtyOneBlockFailuresInARowAreToleratedNotThirtyTwo) {
  struct Case {
    const char* name;
    int nRejections;
    bool bThenLost;
    const char* szBox;  // nullptr: completes
  };
  const std::vector<Case> cases = {
      {"31 rejections", 31, false, nullptr},
      {"30 rejections and a lost answer", 30, true, nullptr},
      {"32 rejections", 32, false, "Transfer error occurred."},
      {"31 rejections and a lost answer", 31, true, "Time out error(4)"},
  };
  constexpr std::uint32_t kBlock = MAIN_ADDRESS + 5 * 2048;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.device.FailBlock(kBlock, 0x12, c.nRejections);
    if (c.bThenLost) {
      // One time-out only: long enough for every answer in time on a loaded machine, short
      // enough that the lost one costs little.
      rig.timing.blockWait = std::chrono::milliseconds(3000);
      rig.OnReceived([&rig, nth = 6 + c.nRejections](K kind, int n) {
        if (kind == K::WriteBlock && n == nth) rig.device.DropAnswers(1);
      });
    }
    rig.Run(IDOK);
    const int nFailures = c.nRejections + (c.bThenLost ? 1 : 0);
    const auto addresses = rig.device.WriteBlockAddresses();
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), kBlock), nFailures + (c.szBox ? 0 : 1));
    if (c.szBox == nullptr) {
      EXPECT_TRUE(rig.ErrorBoxes().empty());
      EXPECT_EQ(rig.MainArea(), MainImage());
    } else {
      auto boxes = rig.ErrorBoxes();
      ASSERT_EQ(boxes.size(), 1u);
      ExpectErrorBox(boxes[0], c.szBox);
      EXPECT_EQ(addresses.back(), kBlock);  // nothing after the failing block
      EXPECT_EQ(rig.host.Text(IDC_STATUS), "Data transmit  10240 / 1679360 ");
      EXPECT_EQ(rig.host.ProgressPos(), 10240);
      EXPECT_EQ(rig.host.Text(IDC_REGION), "2/2");
      EXPECT_TRUE(rig.host.Enabled(IDOK));
      EXPECT_EQ(rig.Count(K::FinishUpdate), 0);
    }
  }
}

TEST(Update, FailureCounterRestartsAfterAnAcknowledgedBlock) {
  Rig rig;
  rig.device.FailBlock(MAIN_ADDRESS, 0x12, 31);
  rig.device.FailBlock(MAIN_ADDRESS + 2048, 0x12, 31);
  rig.Run(IDOK);
  EXPECT_TRUE(rig.ErrorBoxes().empty());
  EXPECT_EQ(rig.MainArea(), MainImage());
}

TEST(Update, FinishUpdateExits) {
  {
    SCOPED_TRACE("no answer");
    TimingTable t = RigTiming();
    t.commandWait = std::chrono::milliseconds(2000);
    Rig rig({}, t);
    rig.OnReceived([&rig](K kind, int) {
      if (kind == K::FinishUpdate) rig.device.SetSilent(true);
    });
    rig.Run(IDOK);
    auto boxes = rig.ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], "Time out error(5)");
    EXPECT_EQ(rig.host.Text(IDC_REGION), "2/2");
    EXPECT_EQ(rig.host.Text(IDC_STATUS), "Data transmit  1677312 / 1679360 ");
    EXPECT_EQ(rig.host.ProgressPos(), MAIN_IMAGE_LENGTH);
    EXPECT_TRUE(rig.host.Enabled(IDOK));
    EXPECT_TRUE(rig.host.Enabled(IDC_RESCAN));
  }
  {
    // An error code in answer to FinishUpdate is a failed update, not a completed one.
    SCOPED_TRACE("error code");
    Rig rig;
    rig.device.AnswerWithStatus(sysex::CMD_FINISH_UPDATE, 0x05);
    rig.Run(IDOK);
    auto boxes = rig.ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], "Transfer error occurred.");
    EXPECT_NE(rig.host.Text(IDC_STATUS), COMPLETED);
    EXPECT_TRUE(rig.host.Enabled(IDOK));
    EXPECT_TRUE(rig.host.Enabled(IDC_RESCAN));
  }
  {
    // A status 0 left over from before meets FinishUpdate's wait first; the device's own answer,
    // an error code, comes right after it: the update is not reported as completed.
    SCOPED_TRACE("a stray status 0 before the device's error code");
    Rig rig;
    rig.device.AnswerWithStatus(sysex::CMD_FINISH_UPDATE, 0x05);
    rig.OnReceived([&rig](K kind, int) {
      if (kind == K::FinishUpdate) rig.Inject(rig.Status(0x00));
    });
    rig.Run(IDOK);
    auto boxes = rig.ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], "Transfer error occurred.");
    EXPECT_NE(rig.host.Text(IDC_STATUS), COMPLETED);
    EXPECT_TRUE(rig.host.Enabled(IDOK));
  }
}

// An image that differs from what the build made by one byte, anywhere: the update refuses before
// it sends anything, so nothing is erased.
TEST(Update, DamagedImageIsRefusedBeforeAnythingIsSent) {
  for (const std::size_t nOffset :
       {std::size_t{0}, std::size_t{MAIN_IMAGE_LENGTH / 2}, std::size_t{MAIN_IMAGE_LENGTH - 1}}) {
    SCOPED_TRACE(nOffset);
    Rig rig;
    rig.images.Damage(143, nOffset);
    rig.Run(IDOK);
    const auto boxes = rig.ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], "The firmware in this program is damaged. Please get the updater again.");
    EXPECT_EQ(rig.device.ReceivedCount(), 0u);
    EXPECT_EQ(rig.host.Text(IDC_REGION), "");
    EXPECT_TRUE(rig.host.Enabled(IDOK));
    EXPECT_EQ(rig.FinalReport().nBoxStringId, IDS_IMAGE_DAMAGED);
  }
}

// A status 0 left over from before (here sent just before the device's identity reply) carries
// no model: it does not answer the identity request of either operation, and the device's own
// reply is taken.
TEST(Update, StatusLeftOverNeverAnswersTheIdentityRequest) {
  for (const int nButton : {IDOK, IDC_VERSIONCHECK}) {
    SCOPED_TRACE(nButton == IDOK ? "Execute" : "Version Check");
    Rig rig;
    rig.OnReceived([&rig](K kind, int nth) {
      if (kind == K::IdentityRequest && nth == 1) rig.Inject(rig.Status(0x00));
    });
    rig.Run(nButton);
    if (nButton == IDOK) {
      EXPECT_TRUE(rig.ErrorBoxes().empty());
      EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
    } else {
      const auto boxes = rig.ErrorBoxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, "Version Information");
    }
    EXPECT_EQ(rig.Count(K::IdentityRequest), 1);
  }
}

// The whole-region erase is answered with an error and not carried out; the program waits again
// without sending it again, and a status 0 from elsewhere passes the wait. The flash is not
// erased, so nothing is written over it.
TEST(Update, StrayOkAfterAnEraseErrorNeverPassesAnEraseThatDidNotHappen) {
  Rig rig;
  rig.OnReceived([&rig](K kind, int nth) {
    if (kind == K::EraseRange && nth == 2) rig.device.AnswerWithStatus(sysex::CMD_ERASE_RANGE, 0x05);
  });
  rig.host.Click(IDOK);
  // Progress 1 is shown at each wait of the erase: the first command, the second, the wait again.
  ASSERT_TRUE(rig.host.WaitUntil([&] {
    auto p = rig.host.ProgressHistory();
    return std::count(p.begin(), p.end(), 1) >= 3;
  }));
  rig.Inject(rig.Status(0x00));
  ASSERT_TRUE(rig.host.WaitUntil([&] { return rig.dlg.m_bBusy == 0; }));
  const auto boxes = rig.ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  ExpectErrorBox(boxes[0], "Transfer error occurred.");
  EXPECT_EQ(rig.Count(K::WriteBlock), 0);
  EXPECT_TRUE(rig.host.Enabled(IDOK));
}

// A block's answer that comes after its wait has ended must not be taken as the answer to the
// resent block; otherwise answers run one behind and a block the device then rejects is taken as
// written. Block 10's first answer comes 1.5 s late, in the middle of the 1 s pause after its 1 s
// wait; from the resend on the device takes 200 ms per block for a few blocks, so that every
// answer is at least 200 ms away from the next event; block 11 is rejected once.
TEST(Update, LateAnswerNeverSatisfiesALaterWait) {
  TimingTable t = RigTiming();
  t.blockWait = std::chrono::milliseconds(1000);
  t.retryPause = std::chrono::milliseconds(1000);
  Rig rig({}, t);
  constexpr std::uint32_t kLate = MAIN_ADDRESS + 10 * 2048;
  rig.OnReceived([&rig](K kind, int nth) {
    if (kind != K::WriteBlock) return;
    if (nth == 11) rig.device.AnswerLate(std::chrono::milliseconds(1500), 1);
    if (nth == 12) rig.device.SetTimingModel({std::chrono::microseconds(0), std::chrono::milliseconds(200)});
    if (nth == 17) rig.device.SetTimingModel({});
  });
  rig.device.FailBlock(kLate + 2048, 0x12, 1);
  rig.Run(IDOK);
  EXPECT_TRUE(rig.ErrorBoxes().empty());
  EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
  EXPECT_EQ(rig.MainArea(), MainImage());
  const auto accepted = rig.device.AcceptedBlockAddresses();
  EXPECT_EQ(std::count(accepted.begin(), accepted.end(), kLate + 2048), 1);
}

// Block answers carry no address, so an answer that comes after its block's resend can be taken
// for a later block's. Block 10's first answer comes 1.5 s late, after its 1 s wait and the resend
// 100 ms later; then the device takes 300 ms a block for a few blocks and rejects block 14 once.
// Taken at face value, the late answer puts the host one answer behind for good: block 14's
// rejection is taken as block 15's, block 14 is never resent and stays erased. Whether the late
// answer is overtaken by the next one or the device stays in order, success may only be shown with
// every block in flash.
TEST(Update, AnswerAfterTheResendNeverLeavesABlockUnwritten) {
  using std::chrono::milliseconds;
  for (const bool bInOrder : {false, true}) {
    SCOPED_TRACE(bInOrder ? "slow device that stays in order" : "late answer overtaken by the next");
    TimingTable t = RigTiming();
    t.blockWait = milliseconds(1000);
    t.retryPause = milliseconds(100);
    Rig rig({}, t);
    rig.OnReceived([&rig, bInOrder](K kind, int nth) {
      if (kind != K::WriteBlock) return;
      if (nth == 11) {
        if (bInOrder)
          rig.device.DelayAnswersInOrder(milliseconds(1500));
        else
          rig.device.AnswerLate(milliseconds(1500), 1);
      }
      if (nth == 12) rig.device.SetTimingModel({std::chrono::microseconds(0), milliseconds(300)});
      if (nth == 20) rig.device.SetTimingModel({});
    });
    rig.device.FailBlock(MAIN_ADDRESS + 14 * 2048, 0x12, 1);
    rig.Run(IDOK);
    EXPECT_TRUE(rig.ErrorBoxes().empty());
    EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
    EXPECT_TRUE(rig.MainArea() == MainImage()) << "success shown with MAIN not equal to the image";
  }
}

// The same kind of leftover answer must not answer FinishUpdate: the last block's first answer
// comes 1.5 s late, after its resend; FinishUpdate is answered with an error code 1 s late.
TEST(Update, LeftoverBlockAnswerNeverAnswersFinishUpdate) {
  using std::chrono::milliseconds;
  TimingTable t = RigTiming();
  t.blockWait = milliseconds(1000);
  t.retryPause = milliseconds(100);
  Rig rig({}, t);
  rig.OnReceived([&rig](K kind, int nth) {
    if (kind == K::WriteBlock && nth == 820) rig.device.AnswerLate(milliseconds(1500), 1);
    if (kind == K::FinishUpdate) rig.device.AnswerLate(milliseconds(1000), 1);
  });
  rig.device.AnswerWithStatus(sysex::CMD_FINISH_UPDATE, 0x05);
  rig.Run(IDOK);
  auto boxes = rig.ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  ExpectErrorBox(boxes[0], "Transfer error occurred.");
  EXPECT_NE(rig.host.Text(IDC_STATUS), COMPLETED);
  EXPECT_TRUE(rig.host.Enabled(IDOK));
}

// A device that stops reading after 5 blocks: the platform never completes the next sends. A send
// that failed is its block's failure at once (no answer can come to it, so no reply wait), and once
// the output has stalled further sends fail within a short grace: the 32 failures end in "Time out
// error(4)" within seconds, not after 32 times the send limit and the block wait.
TEST(Update, StalledOutputEndsTheUpdateWithinSeconds) {
  TimingTable t = RigTiming();  // a block wait of 10 s: 32 of them would be 5 minutes
  t.sendLimitBase = std::chrono::milliseconds(500);
  t.sendFloorBytesPerSecond = 1000000;
  t.sendGrace = std::chrono::milliseconds(50);
  Rig rig({}, t);
  rig.OnReceived([&rig](K kind, int nth) {
    if (kind == K::WriteBlock && nth == 5)
      rig.bus.SetOutputMode(rig.ports.OutputDevice(), CVirtualMidiBus::OutputMode::Stall);
  });
  rig.Run(IDOK);
  auto boxes = rig.ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  ExpectErrorBox(boxes[0], "Time out error(4)");
  EXPECT_EQ(rig.Count(K::WriteBlock), 5);
  EXPECT_EQ(rig.host.Text(IDC_STATUS), "Data transmit  10240 / 1679360 ");
  EXPECT_TRUE(rig.host.Enabled(IDOK));
  EXPECT_EQ(rig.Count(K::FinishUpdate), 0);
}

// "Can't open MIDI Out device." from a worker (the identity request could not be sent) leaves the
// window usable: not busy, Execute and "Rescan Device" enabled, and the next try works.
TEST(Update, WindowIsUsableAgainAfterTheIdentityRequestCouldNotBeSent) {
  for (const int nButton : {IDOK, IDC_VERSIONCHECK}) {
    SCOPED_TRACE(nButton == IDOK ? "Execute" : "Version Check");
    Rig rig;
    rig.bus.SetOutputMode(rig.ports.OutputDevice(), CVirtualMidiBus::OutputMode::Refuse);
    rig.Run(nButton);  // until the window is no longer busy
    auto boxes = rig.ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], "Can't open MIDI Out device.");
    EXPECT_EQ(rig.dlg.m_bBusy, 0);
    EXPECT_TRUE(rig.host.Enabled(IDOK));
    EXPECT_TRUE(rig.host.Enabled(IDC_RESCAN));

    rig.bus.SetOutputMode(rig.ports.OutputDevice(), CVirtualMidiBus::OutputMode::Normal);
    rig.Run(nButton);
    if (nButton == IDOK) {
      EXPECT_EQ(rig.ErrorBoxes().size(), 1u) << "the second try failed too";
      EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
      EXPECT_TRUE(rig.MainArea() == MainImage());
    } else {
      EXPECT_EQ(rig.host.Boxes().back().caption, "Version Information");
    }
  }
}

TEST(Update, DeviceRequestsAndNoiseDuringTheUpdateAreHandled) {
  Rig rig;
  rig.OnReceived([&rig](K kind, int nth) {
    if (kind != K::WriteBlock) return;
    if (nth == 100) {
      rig.device.SendIdentityRequest();
      rig.device.SendDeviceCommand(0x01);
      rig.device.SendDeviceCommand(0x04);
      rig.device.SendDeviceCommand(0x05);
    }
    if (nth == 200)
      for (NoiseKind noise : {NoiseKind::ShortMessage, NoiseKind::TooShortSysex, NoiseKind::OtherManufacturer,
                              NoiseKind::OtherModel, NoiseKind::Truncated, NoiseKind::Oversized})
        rig.device.SendNoise(noise);
    if (nth == 300) rig.device.SendBurst(60, MakeNoiseMessage(NoiseKind::OtherModel, rig.device.Model()));
  });
  rig.Run(IDOK);
  EXPECT_TRUE(rig.ErrorBoxes().empty());
  EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
  EXPECT_EQ(rig.MainArea(), MainImage());
  // Every request was answered, as the catalogue says, with the accepted model.
  const auto answers = rig.device.HostAnswers();
  ASSERT_EQ(answers.size(), 4u);
  for (const HostAnswer& a : answers) {
    EXPECT_TRUE(a.bSolicited);
    EXPECT_TRUE(a.bValid);
  }
  EXPECT_EQ(answers[0].bytes[6], 0x69);
}

}  // namespace
