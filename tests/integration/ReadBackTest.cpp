// Reading flash back through the window logic: one read, one reply of exactly the length asked
// for; a reply of another length is never taken for it.
#include "tests/integration/Rig.h"
#include "tests/support/LinkProbe.h"

namespace {

struct ReadBackRig : Rig {
  ReadBackRig() {
    // The ports as "Version Check" opens them, and the model the device named.
    EXPECT_EQ(Probe(dlg).m_midiOut.Open(host.Selection(IDC_MIDIOUT)), 1);
    Probe(dlg).m_midiIn.m_nDeviceId = host.Selection(IDC_MIDIIN);
    EXPECT_EQ(Probe(dlg).m_midiIn.Open(), 1);
    Probe(dlg).m_nDeviceModel = device.Model();
  }
};

TEST(ReadBack, ReadGivesExactlyTheFlashBytes) {
  ReadBackRig rig;
  const Bytes main = rig.MainArea();
  for (const std::uint32_t nOffset : {0u, 6u, 2048u, 1677312u}) {
    for (const std::uint32_t nLength : {4u, 6u, 2044u, 2048u}) {
      SCOPED_TRACE(std::to_string(nOffset) + "+" + std::to_string(nLength));
      ASSERT_EQ(rig.dlg.ReadFlash(MAIN_ADDRESS + nOffset, nLength, std::chrono::seconds(10)), REPLY_OK);
      EXPECT_EQ(Probe(rig.dlg).m_nReadTotal, static_cast<std::int32_t>(nLength));
      EXPECT_TRUE(std::equal(Probe(rig.dlg).m_ReadBuffer.begin(), Probe(rig.dlg).m_ReadBuffer.begin() + nLength,
                             main.begin() + nOffset));
    }
  }
}

// The device answers a read of more than 2048 bytes in several replies of 2048: none of them is
// the awaited reply, so the read is not taken as done and the replies are counted.
TEST(ReadBack, RepliesOfAnotherLengthNeverCompleteARead) {
  ReadBackRig rig;
  EXPECT_EQ(rig.dlg.ReadFlash(MAIN_ADDRESS, 4096, std::chrono::milliseconds(300)), READ_TIMED_OUT);
  ASSERT_TRUE(rig.device.WaitUntilIdle(std::chrono::seconds(10)));
  EXPECT_EQ(Probe(rig.dlg).m_replyLedger.AnomaliesOfKinds(REPLY_KIND_READ), 2);
  EXPECT_EQ(rig.dlg.ReadFlash(MAIN_ADDRESS, 2048, std::chrono::seconds(10)), REPLY_OK);
}

}  // namespace
