// "Version Check" against the simulated device: the three reads, the composed text, and every
// exit of the check.
#include "tests/integration/Rig.h"

#include "protocol/Codec.h"

namespace {

using K = HostMessageKind;

std::string VersionText(const std::string& boot, const std::string& updater, const std::string& main) {
  return "BOOT:\t\t" + boot + "         \nUPDATER: \t" + updater + "         \nMAIN:\t\t" + main + " -> 1.12 ";
}

TEST(VersionCheck, ShowsTheDeviceTagsBesideTheCarriedImage) {
  Rig rig;
  rig.Run(IDC_VERSIONCHECK);
  auto boxes = rig.ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "BOOT:\t\t1.00         \nUPDATER: \t1.00         \nMAIN:\t\t1.10 -> 1.12 ");
  EXPECT_EQ(boxes[0].caption, "Version Information");
  EXPECT_EQ(boxes[0].nType, MB_OK | MB_ICONINFORMATION);

  // Three reads of 4 bytes, BOOT, UPDATER, MAIN; nothing written.
  EXPECT_EQ(rig.device.ReceivedKinds(),
            (std::vector<K>{K::IdentityRequest, K::ReadMemory, K::ReadMemory, K::ReadMemory}));
  const auto received = rig.device.Received();
  const std::uint32_t addresses[] = {0x03FFE0, 0x219FE0, 0x3F3FE0};
  for (int i = 0; i < 3; ++i) {
    const auto& m = received[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(Get7x5(&m[sysex::RM_OFS_ADDRESS]), addresses[i]);
    EXPECT_EQ(Get7x5(&m[sysex::RM_OFS_LENGTH]), 4u);
  }
  EXPECT_TRUE(rig.host.Enabled(IDOK));
  EXPECT_TRUE(rig.host.Enabled(IDC_RESCAN));
  EXPECT_TRUE(rig.host.Enabled(IDC_VERSIONCHECK));
  EXPECT_EQ(rig.dlg.m_bBusy, 0);
  EXPECT_EQ(rig.dlg.GetIdentityReplyModel(), 0x00);  // the check writes nothing into the templates
}

TEST(VersionCheck, TagsAsReadErasedAndCutAtAZeroByte) {
  SimDeviceConfig config;
  config.areaTags = {"2.05", "1.01", "1.12"};
  Rig rig(config);
  rig.device.WithFlash([](CFlashModel& flash) {
    // BOOT's tag erased but for its last bytes; UPDATER's with a zero byte inside.
    const std::uint8_t erased[] = {0xFF, 0x31, 0x32, 0x33};
    const std::uint8_t zero[] = {0x31, 0x00, 0x35, 0x36};
    flash.Store(0x03FFE0, erased);
    flash.Store(0x219FE0, zero);
  });
  rig.Run(IDC_VERSIONCHECK);
  auto boxes = rig.ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "BOOT:\t\tErased         \nUPDATER: \t1         \nMAIN:\t\t1.12 -> 1.12 ");
}

TEST(VersionCheck, ExitsShowTheirBoxAndRestoreTheButtons) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    const char* szBox;
    int nReads;  // ReadMemory requests sent
  };
  const std::vector<Case> cases = {
      {"no identity reply", [](Rig& r) { r.device.SetSilent(true); }, "Time out error(1)", 0},
      {"model not accepted", [](Rig& r) { r.device.SetModel(0x70); }, "Illegal device connected.", 0},
      {"no answer to the first read",
       [](Rig& r) {
         r.OnReceived([&r](K kind, int) {
           if (kind == K::ReadMemory) r.device.SetSilent(true);
         });
       },
       "Time out error(6)", 1},
      {"read reply failing its CRC", [](Rig& r) { r.device.CorruptReadReplies(1); }, "Illegal device connected.", 1},
      {"read of UPDATER answered with an error code",
       [](Rig& r) {
         r.OnReceived([&r](K kind, int nth) {
           if (kind == K::ReadMemory && nth == 2) r.device.AnswerWithStatus(sysex::CMD_READ_MEMORY, 0x05);
         });
       },
       "Illegal device connected.", 2},
      // OK without the four bytes of a tag is a failed read, not the previous area's tag.
      {"read of MAIN answered OK without data",
       [](Rig& r) {
         r.OnReceived([&r](K kind, int nth) {
           if (kind == K::ReadMemory && nth == 3) r.device.AnswerWithStatus(sysex::CMD_READ_MEMORY, 0x00);
         });
       },
       "Illegal device connected.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimingTable t = RigTiming();
    t.identityWait = std::chrono::milliseconds(1000);
    t.commandWait = std::chrono::milliseconds(2000);
    Rig rig({}, t);
    c.arrange(rig);
    rig.Run(IDC_VERSIONCHECK);
    auto boxes = rig.ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], c.szBox);
    EXPECT_EQ(rig.Count(K::ReadMemory), c.nReads);
    EXPECT_TRUE(rig.host.Enabled(IDOK));
    EXPECT_TRUE(rig.host.Enabled(IDC_RESCAN));
    EXPECT_EQ(rig.dlg.m_bBusy, 0);
  }
}

// A carried image that is missing: no report to show, and the window is not left busy.
TEST(VersionCheck, MissingImageLeavesTheWindowUsable) {
  Rig rig({}, RigTiming(), {143});
  rig.Run(IDC_VERSIONCHECK);
  EXPECT_TRUE(rig.ErrorBoxes().empty());
  EXPECT_EQ(rig.dlg.m_bBusy, 0);
  EXPECT_TRUE(rig.host.Enabled(IDOK));
  EXPECT_TRUE(rig.host.Enabled(IDC_RESCAN));
}

TEST(VersionCheck, CheckAfterAnUpdateShowsTheNewTag) {
  Rig rig;
  rig.Run(IDOK);
  ASSERT_EQ(rig.host.Text(IDC_STATUS), "Version update completed.");
  rig.host.Click(IDC_RESCAN);  // the scan enables "Version Check" again
  rig.Run(IDC_VERSIONCHECK);
  auto boxes = rig.ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, VersionText("1.00", "1.00", "1.12"));
}

}  // namespace
