// Reading flash back through the window logic: a read longer than one reply is answered in
// several, and the result is exactly the flash bytes asked for.
#include "tests/integration/Rig.h"

namespace {

TEST(ReadBack, ReadInSeveralRepliesGivesExactlyTheFlashBytes) {
  Rig rig;
  // The ports as "Version Check" opens them, and the model the device named.
  ASSERT_EQ(rig.dlg.m_midiOut.Open(rig.host.Selection(IDC_MIDIOUT)), 1);
  rig.dlg.m_midiIn.m_nDeviceId = rig.host.Selection(IDC_MIDIIN);
  ASSERT_EQ(rig.dlg.m_midiIn.Open(), 1);
  rig.dlg.m_nDeviceModel = rig.device.Model();
  const std::uint32_t nLength = static_cast<std::uint32_t>(MAIN_IMAGE_LENGTH);
  // Each reply's code is read by the worker while the next reply is being checked: a code that
  // passes through "failed" on its way to "OK" would fail a good read now and then.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rig.dlg.ReadFlash(MAIN_ADDRESS, nLength, std::chrono::seconds(10)), REPLY_OK);
    EXPECT_EQ(g_nReadTotal, static_cast<std::int32_t>(nLength));
    EXPECT_TRUE(std::equal(g_ReadBuffer, g_ReadBuffer + nLength, rig.MainArea().begin()));
  }
}

}  // namespace
