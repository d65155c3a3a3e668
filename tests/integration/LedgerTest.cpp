// Answers that don't add up: a device that answers twice, answers with an error and then with an
// acknowledgement, or answers late. Each time a block may have been taken as written that the
// device rejected; success may only be shown once the flash is proven to hold the image.
#include <thread>

#include "res/Strings.h"
#include "tests/integration/Rig.h"
#include "tests/support/LinkProbe.h"

namespace {

using K = HostMessageKind;
using std::chrono::milliseconds;

const char* const COMPLETED = "Version update completed.";
constexpr std::uint32_t BlockAddress(int nBlock) { return MAIN_ADDRESS + static_cast<std::uint32_t>(nBlock) * 2048; }

Bytes Acknowledgement(std::uint8_t nModel) { return {0xF0, 0x52, 0x00, nModel, 0x02, 0xF7}; }

void ExpectCompletedWithTheImage(Rig& rig) {
  EXPECT_TRUE(rig.ErrorBoxes().empty());
  EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
  EXPECT_TRUE(rig.MainArea() == MainImage()) << "success shown with MAIN not equal to the image";
  const OperationReport report = rig.FinalReport();
  EXPECT_TRUE(report.bCompleted && report.bEnded);
  EXPECT_GT(report.nAnomalies, 0);
  EXPECT_EQ(report.nProvenTo, MAIN_IMAGE_LENGTH) << "the whole region was read back";
}

// The update ended with one error box of string nStringId and the window usable again.
void ExpectFailedWithBox(Rig& rig, int nStringId) {
  const auto boxes = rig.ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  ExpectErrorBox(boxes[0], LoadString(nStringId));
  EXPECT_NE(rig.host.Text(IDC_STATUS), COMPLETED);
  const OperationReport report = rig.FinalReport();
  EXPECT_FALSE(report.bCompleted);
  EXPECT_EQ(report.nBoxStringId, nStringId);
  EXPECT_TRUE(rig.host.Enabled(IDOK)) << "the window is usable again";
  EXPECT_EQ(rig.dlg.m_bBusy, 0);
}

// The device takes this long per block from block nFrom to block nTo (by the count of blocks
// received, resends included).
void SlowBetween(Rig& rig, K kind, int nth, int nFrom, int nTo, milliseconds perBlock) {
  if (kind != K::WriteBlock) return;
  if (nth == nFrom) rig.device.SetTimingModel({std::chrono::microseconds(0), perBlock});
  if (nth == nTo) rig.device.SetTimingModel({});
}

// One extra acknowledgement just before the device rejects block 11: taken as block 11's answer,
// it leaves the rejection for block 12's wait and the answers one ahead of the blocks to the end.
TEST(Ledger, ExtraAcknowledgementBeforeARejectionNeverLeavesTheBlockUnwritten) {
  for (const int nSlowMs : {0, 300}) {
    SCOPED_TRACE(nSlowMs == 0 ? "fast device" : "300 ms a block");
    Rig rig;
    rig.OnReceived([&rig, nSlowMs](K kind, int nth) {
      if (kind == K::WriteBlock && nth == 12) {
        EXPECT_TRUE(rig.bus.SendToHost(rig.ports.InputDevice(), Acknowledgement(rig.device.Model())));
      }
      if (nSlowMs != 0) SlowBetween(rig, kind, nth, 5, 20, milliseconds(nSlowMs));
    });
    rig.device.FailBlock(BlockAddress(11), 0x12, 1);
    rig.Run(IDOK);
    ExpectCompletedWithTheImage(rig);
  }
}

// Block 20 is answered with an error and, 150 ms later, with an acknowledgement; block 24 is
// rejected once. The late acknowledgement is taken for the resent block 20, and from there on the
// answers run one behind: block 24's rejection would be taken as block 25's.
TEST(Ledger, ErrorThenLateAcknowledgementNeverLeavesABlockUnwritten) {
  std::thread late;
  {
    TimingTable t = RigTiming();
    t.retryPause = milliseconds(100);
    Rig rig({}, t);
    rig.OnReceived([&rig, &late](K kind, int nth) {
      if (kind == K::WriteBlock && nth == 21) {
        late = std::thread([&rig] {
          std::this_thread::sleep_for(milliseconds(150));  // the fault's own timing, not a wait for a result
          EXPECT_TRUE(rig.bus.SendToHost(rig.ports.InputDevice(), Acknowledgement(rig.device.Model())));
        });
      }
      SlowBetween(rig, kind, nth, 18, 32, milliseconds(100));
    });
    rig.device.FailBlock(BlockAddress(20), 0x12, 1);
    rig.device.FailBlock(BlockAddress(24), 0x12, 1);
    rig.Run(IDOK);
    late.join();
    ExpectCompletedWithTheImage(rig);
  }
}

// The device answers block 30 twice, the copy just before the original: one of them is left
// over, inside a wait or after it.
TEST(Ledger, DuplicateAnswerIsProvenNotTrusted) {
  Rig rig;
  rig.OnReceived([&rig](K kind, int nth) {
    if (kind == K::WriteBlock && nth == 31)
      rig.device.SendRaw(Acknowledgement(rig.device.Model()));  // just before this block's own answer
  });
  rig.Run(IDOK);
  ExpectCompletedWithTheImage(rig);
  EXPECT_EQ(rig.FinalReport().nRewritten, 0) << "every block was in flash: nothing to write again";
}

// Two faults that cancel: answers run one block behind from block 9 on (its answer came late and
// was taken by the resend's wait, or came twice), until block 40 is lost on the way together
// with its answer, whose wait takes block 39's. Nothing is left over to count; only the flash
// shows that block 40 is missing. The device takes 20 ms a block meanwhile, so each answer meets
// the wait opened for it whatever the load.
TEST(Ledger, CancellingFaultsNeverEndInSuccessWithABlockMissing) {
  struct Case {
    const char* name;
    int nLostAt;  // the message count of block 40's WriteBlock
    std::function<void(Rig&)> astray;
  } cases[] = {
      {"late answer taken by the resend's wait", 42, [](Rig& r) { r.device.AnswerAfterNextMessage(1); }},
      {"delayed duplicate answer", 41, [](Rig& r) { r.device.DuplicateAnswers(milliseconds(10), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimingTable t = RigTiming();
    t.blockWait = milliseconds(300);
    Rig rig({}, t);
    rig.device.FailBlock(BlockAddress(40), 0x12, 1);
    rig.OnReceived([&rig, &c](K kind, int nth) {
      if (kind != K::WriteBlock) return;
      if (nth == 10) c.astray(rig);
      if (nth == c.nLostAt) rig.device.DropAnswers(1);
      SlowBetween(rig, kind, nth, 5, 50, milliseconds(20));
    });
    rig.Run(IDOK);
    EXPECT_TRUE(rig.ErrorBoxes().empty());
    EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
    EXPECT_TRUE(rig.MainArea() == MainImage()) << "success shown with MAIN not equal to the image";
    const OperationReport report = rig.FinalReport();
    EXPECT_EQ(report.evidence, FlashEvidence::WholeContent);
    EXPECT_GE(report.nRewritten, 1) << "block 40 was written again";
  }
}

// The update's first read decides whether the device answers reads at all. Replies that come
// damaged are answers: such a device is never taken for one that answers no read, whose success
// rests on its answers alone. Here block 52 is refused and the refusal is lost, while the answer
// before it comes again in its place: nothing is over to count, and only the flash tells.
TEST(Ledger, DamagedFirstReadRepliesNeverPassForADeviceWithoutReads) {
  TimingTable t = RigTiming();
  t.blockWait = milliseconds(300);
  Rig rig({}, t);
  rig.device.CorruptReadReplies(2);  // both tries of the first read
  rig.device.FailBlock(BlockAddress(52), 0x12, 1);
  rig.device.RepeatPreviousAnswerInsteadAt(BlockAddress(52), 1);
  rig.Run(IDOK);
  EXPECT_TRUE(rig.ErrorBoxes().empty());
  EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
  EXPECT_TRUE(rig.MainArea() == MainImage()) << "success shown with MAIN not equal to the image";
  const OperationReport report = rig.FinalReport();
  EXPECT_GE(report.nDoubts, 1);
  EXPECT_EQ(report.evidence, FlashEvidence::WholeContent);
  EXPECT_GE(report.nRewritten, 1) << "block 52 was written again";
}

// A lost answer with nothing arriving late leaves nothing over to count, but its wait timed out:
// that is doubt, and the whole content is compared before success.
TEST(Ledger, LostAnswerIsDoubtAndTheWholeContentIsCompared) {
  TimingTable t = RigTiming();
  t.blockWait = milliseconds(2000);
  Rig rig({}, t);
  rig.OnReceived([&rig](K kind, int nth) {
    if (kind == K::WriteBlock && nth == 40) rig.device.DropAnswers(1);
  });
  rig.Run(IDOK);
  EXPECT_TRUE(rig.ErrorBoxes().empty());
  EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
  EXPECT_TRUE(rig.MainArea() == MainImage());
  const OperationReport report = rig.FinalReport();
  EXPECT_EQ(report.nAnomalies, 0);
  EXPECT_GE(report.nDoubts, 1);
  EXPECT_EQ(report.evidence, FlashEvidence::WholeContent);
  EXPECT_EQ(report.nProvenTo, MAIN_IMAGE_LENGTH);
}

}  // namespace

namespace {

// An answer left over only after the stream had settled, while FinishUpdate is awaited: the
// written area is read back once more (it can no longer be written). Equal to the image: the
// update completes. A block that does not hold its data (here erased behind the program's back):
// a failure, never success.
TEST(Ledger, AnswerLeftOverAfterSettlingIsProvenAfterFinishUpdate) {
  for (const bool bBlockLost : {false, true}) {
    SCOPED_TRACE(bBlockLost ? "a block lost" : "flash intact");
    Rig rig;
    rig.OnReceived([&rig, bBlockLost](K kind, int) {
      if (kind != K::FinishUpdate) return;
      if (bBlockLost) rig.device.WithFlash([](CFlashModel& flash) { flash.Erase(BlockAddress(5), 2048); });
      // The extra answer goes out now, FinishUpdate's own answer 300 ms later: the host takes in
      // both in that order whatever the load (an extra answer that comes after the one the host
      // finishes on is past any account).
      rig.device.SendRaw(Acknowledgement(rig.device.Model()));
      rig.device.AnswerLate(milliseconds(300), 1);
    });
    rig.Run(IDOK);
    EXPECT_GT(rig.Count(K::ReadMemory), 0);
    if (bBlockLost) {
      ExpectFailedWithBox(rig, IDS_TRANSFER_ERROR);
    } else {
      ExpectCompletedWithTheImage(rig);
    }
  }
}

}  // namespace

namespace {

// Devices that answer only small reads. Every block is proven by a short read; after doubt the
// whole content is compared at the largest size the device answers, and where that is too small
// to read the area back (or no read is answered), the update ends as "could not be confirmed",
// never as success. A device that answers no read completes an update whose answers all add up,
// and the report says it was not read back.
TEST(Ledger, ProofReadsAtTheLargestSizeTheDeviceAnswers) {
  enum class Fault { None, Duplicate, Lost };
  struct Case {
    const char* name;
    std::uint32_t nReadLimit;
    ReadLimitForm form;
    Fault fault;      // at block 30: an extra acknowledgement, or an answer lost for good
    bool bConfirmed;  // completed (else: the "could not be confirmed" box)
    std::int32_t nReadSize;
    FlashEvidence evidence;  // of a completed update
    milliseconds probeWait;  // each ignored read costs this much; answered reads meet it
  } cases[] = {
      {"reads up to 512 bytes, refused above", 512, ReadLimitForm::Refuse, Fault::Duplicate, true, 512,
       FlashEvidence::WholeContent, milliseconds(10000)},
      {"reads up to 1024 bytes, ignored above", 1024, ReadLimitForm::Ignore, Fault::Duplicate, true, 1024,
       FlashEvidence::WholeContent, milliseconds(2000)},
      {"4-byte reads only, refused above", 4, ReadLimitForm::Refuse, Fault::Duplicate, false, 4, FlashEvidence::None,
       milliseconds(10000)},
      {"no read answered at all", 0, ReadLimitForm::Ignore, Fault::Duplicate, false, 0, FlashEvidence::None,
       milliseconds(300)},
      {"4-byte reads only, a lost answer that never arrives", 4, ReadLimitForm::Ignore, Fault::Lost, false, 4,
       FlashEvidence::None, milliseconds(300)},
      {"4-byte reads only, nothing astray", 4, ReadLimitForm::Refuse, Fault::None, true, 0, FlashEvidence::EveryBlock,
       milliseconds(10000)},
      {"no read answered at all, nothing astray", 0, ReadLimitForm::Ignore, Fault::None, true, 0,
       FlashEvidence::NotReadBack, milliseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimingTable t = RigTiming();
    t.blockWait = milliseconds(1000);
    t.probeReadWait = c.probeWait;
    Rig rig({}, t);
    rig.device.LimitReads(c.nReadLimit, c.form);
    rig.OnReceived([&rig, &c](K kind, int nth) {
      if (kind != K::WriteBlock || nth != 30) return;
      if (c.fault == Fault::Duplicate) rig.device.SendRaw(Acknowledgement(rig.device.Model()));
      if (c.fault == Fault::Lost) rig.device.DropAnswers(1);
    });
    rig.Run(IDOK);
    const OperationReport report = rig.FinalReport();
    EXPECT_EQ(report.nReadSize, c.nReadSize);
    if (c.bConfirmed) {
      EXPECT_TRUE(rig.ErrorBoxes().empty());
      EXPECT_EQ(rig.host.Text(IDC_STATUS), COMPLETED);
      EXPECT_TRUE(rig.MainArea() == MainImage());
      EXPECT_EQ(report.evidence, c.evidence);
    } else {
      ExpectFailedWithBox(rig, IDS_UPDATE_UNCONFIRMED);
      EXPECT_STREQ(LoadString(IDS_UPDATE_UNCONFIRMED), "Update could not be confirmed. Please run the update again.");
    }
  }
}

// A read reply that comes late for the read before it is never taken for the awaited one: the
// device delays a run of read replies while it proves, and the proof still ends equal.
TEST(Ledger, LateReadRepliesNeverProveTheWrongBlock) {
  TimingTable t = RigTiming();
  t.proofReadWait = milliseconds(300);  // shorter than the replies are late: some reads time out
  Rig rig({}, t);
  rig.OnReceived([&rig](K kind, int nth) {
    if (kind == K::WriteBlock && nth == 100) {
      rig.device.SendRaw(Acknowledgement(rig.device.Model()));
      // Block 100 is rejected and its rejection taken for block 101: block 100 stays erased.
      rig.device.FailBlock(BlockAddress(99), 0x12, 1);
    }
    if (kind == K::ReadMemory && nth == 3) rig.device.LateReadReplies(milliseconds(450), 6);
  });
  rig.Run(IDOK);
  ExpectCompletedWithTheImage(rig);
  EXPECT_GT(Probe(rig.dlg).m_replyLedger.AnomaliesOfKinds(REPLY_KIND_READ), 0) << "late read replies were seen";
}

}  // namespace
