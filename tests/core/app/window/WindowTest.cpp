// The window without a device conversation: start-up, discovery as a table of port-name sets, the
// follow-up rule, refusals of the click handlers, the about box and the instance claim loop.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/CTarnUpdatorApp.h"
#include "app/CTarnUpdatorDlg.h"
#include "platform/virtual/VirtualMidiBus.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "tests/support/RecordingDialog.h"
#include "tests/support/TestImages.h"
#include "tests/support/LinkProbe.h"

namespace {

using Names = std::vector<std::string>;

struct Window {
  Window(const Names& inputs, const Names& outputs, int nInstance = 1) : dlg(bus, images, timing, nInstance) {
    for (const auto& name : inputs) bus.AddInputDevice(name);
    for (const auto& name : outputs) bus.AddOutputDevice(name, [](std::span<const std::uint8_t>) {});
    host.Open(dlg);
  }
  ~Window() { host.Close(); }

  CVirtualMidiBus bus;
  CTestImageStore images;
  TimingTable timing = g_DefaultTiming.Scaled(0.01);
  CRecordingDialog host;
  CTarnUpdatorDlg dlg;
};

const char* const SYNTH = "Microsoft GS Wavetable Synth";

struct DiscoveryCase {
  const char* name;
  int nInstance;
  Names inputs;
  Names outputs;
  const char* szStatus;
  int nSelectedIn;  // -1: no selection
  int nSelectedOut;
  bool bButtonsEnabled;  // "Execute" and "Version Check" after the scan and the follow-up rule
};

std::vector<DiscoveryCase> DiscoveryCases() {
  const Names ins2 = {"VEXO KTD-4", "VEXO KTD-4 MIDIIN2", "VEXO KTD-4 (2)", "VEXO KTD-4 (2) MIDIIN2 (2)"};
  const Names outs2 = {SYNTH, "VEXO KTD-4", "VEXO KTD-4 MIDIOUT2", "VEXO KTD-4 (2)", "VEXO KTD-4 (2) MIDIOUT2 (2)"};
  return {
      {"no devices at all", 1, {}, {}, DEVICE_NONE_TEXT, -1, -1, false},
      {"only the synthesiser", 1, {}, {SYNTH}, DEVICE_NONE_TEXT, -1, -1, false},
      {"exact pair among others",
       1,
       {"Other In", "VEXO KTD-4", "VEXO KTD-4 MIDIIN2"},
       {SYNTH, "VEXO KTD-4", "VEXO KTD-4 MIDIOUT2"},
       DEVICE_FOUND_TEXT,
       2,
       2,
       true},
      {"instance 1 sees both devices", 1, ins2, outs2, DEVICE_MULTIPLE_TEXT, -1, -1, false},
      {"instance 2 finds its own", 2, ins2, outs2, DEVICE_FOUND_TEXT, 3, 4, true},
      {"instance 3 finds nothing", 3, ins2, outs2, DEVICE_NONE_TEXT, -1, -1, true},
      {"one output and two inputs",
       1,
       {"VEXO KTD-4 MIDIIN2", "x VEXO KTD-4 MIDIIN2"},
       {SYNTH, "VEXO KTD-4 MIDIOUT2"},
       DEVICE_NONE_TEXT,
       -1,
       -1,
       true},
      {"other letter case", 1, {"vexo ktd-4 midiin2"}, {SYNTH, "vexo ktd-4 midiout2"}, DEVICE_NONE_TEXT, -1, -1, true},
      {"a name with both port fragments counts twice",
       1,
       {"VEXO KTD-4 MIDIIN2 MIDIOUT2"},
       {SYNTH, "VEXO KTD-4 MIDIOUT2"},
       DEVICE_NONE_TEXT,
       -1,
       -1,
       true},
      {"unrelated devices only", 1, {"Keyboard In"}, {SYNTH, "Keyboard Out"}, DEVICE_NONE_TEXT, -1, -1, true},
      {"found, but the output list has one entry",
       1,
       {"VEXO KTD-4 MIDIIN2"},
       {"VEXO KTD-4 MIDIOUT2"},
       DEVICE_FOUND_TEXT,
       0,
       0,
       false},
  };
}

TEST(Discovery, TableOfPortNameSets) {
  for (const DiscoveryCase& c : DiscoveryCases()) {
    SCOPED_TRACE(c.name);
    Window w(c.inputs, c.outputs, c.nInstance);
    EXPECT_EQ(w.host.Text(IDC_DEVICE), c.szStatus);
    EXPECT_EQ(w.host.List(IDC_MIDIIN), c.inputs);
    EXPECT_EQ(w.host.List(IDC_MIDIOUT), c.outputs);
    EXPECT_EQ(w.host.Selection(IDC_MIDIIN), c.nSelectedIn);
    EXPECT_EQ(w.host.Selection(IDC_MIDIOUT), c.nSelectedOut);
    EXPECT_EQ(w.host.Enabled(IDOK), c.bButtonsEnabled);
    EXPECT_EQ(w.host.Enabled(IDC_VERSIONCHECK), c.bButtonsEnabled);
    EXPECT_TRUE(w.host.Enabled(IDC_RESCAN));
  }
}

TEST(Discovery, SeveralThenOneEnablesBothButtons) {
  Window w({"VEXO KTD-4 MIDIIN2", "VEXO KTD-4 (2) MIDIIN2 (2)"},
           {SYNTH, "VEXO KTD-4 MIDIOUT2", "VEXO KTD-4 (2) MIDIOUT2 (2)"});
  ASSERT_EQ(w.host.Text(IDC_DEVICE), DEVICE_MULTIPLE_TEXT);
  ASSERT_FALSE(w.host.Enabled(IDOK));
  w.bus.RemoveInputDevice(1);
  w.bus.RemoveOutputDevice(2);
  w.host.SetItemText(IDC_STATUS, "old status");
  w.host.Click(IDC_RESCAN);
  EXPECT_EQ(w.host.Text(IDC_DEVICE), DEVICE_FOUND_TEXT);
  EXPECT_TRUE(w.host.Enabled(IDOK));
  EXPECT_TRUE(w.host.Enabled(IDC_VERSIONCHECK));
  EXPECT_EQ(w.host.Text(IDC_STATUS), "");
  EXPECT_EQ(w.host.ProgressPos(), 0);
}

TEST(StartUp, WarningFirstThenMenuIconTitleAndProgressRange) {
  Window w({"VEXO KTD-4 MIDIIN2"}, {SYNTH, "VEXO KTD-4 MIDIOUT2"});
  const auto calls = w.host.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(),
            "MessageBox \"Please close Lumadesk and all applications.\" \"VEXO KTD-4 Firmware Updater\" 48");
  const auto boxes = w.host.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].nType, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(
      w.host.SystemMenu(),
      (std::vector<std::pair<std::uint32_t, std::string>>{{IDM_ABOUTBOX, "About VEXO KTD-4 Firmware Updater(&A)..."}}));
  EXPECT_EQ(w.host.IconId(), IDR_MAINFRAME);
  EXPECT_EQ(w.host.ProgressRange(), (std::pair<int, int>{0, 100}));
  EXPECT_EQ(w.host.Title(), "VEXO KTD-4 System v1.12 Updater");
}

TEST(StartUp, TitleOfTheThirdCopyAndItsAboutBox) {
  Window w({}, {}, 3);
  EXPECT_EQ(w.host.Title(), "VEXO KTD-4 System v1.12 Updater (3)");
  w.host.SysCommand(IDM_ABOUTBOX | 0x3);  // the low four bits are not part of the command
  EXPECT_EQ(w.host.AboutTexts(), (std::vector<std::string>{"VEXO KTD-4 System v1.12 Updater"}));
  w.host.SysCommand(SC_CLOSE);
  EXPECT_TRUE(w.host.IsClosed());
}

TEST(Clicks, RefusedWhileBusy) {
  Window w({"VEXO KTD-4 MIDIIN2"}, {SYNTH, "VEXO KTD-4 MIDIOUT2"});
  w.dlg.m_bBusy = 1;
  const auto callsBefore = w.host.Calls().size();
  w.host.Click(IDC_VERSIONCHECK);
  const auto calls = w.host.Calls();
  ASSERT_EQ(calls.size(), callsBefore + 1);
  EXPECT_EQ(calls.back(), "MessageBox \"In Progress.\" \"Error\" 16");
  EXPECT_EQ(w.dlg.m_bBusy, 1);
  EXPECT_FALSE(Probe(w.dlg).m_midiOut.IsOpen());
}

TEST(Clicks, NothingSelectedCannotOpenThePorts) {
  // No match among unrelated devices: both buttons stay enabled, but nothing is selected, so
  // the ports are opened on device -1 and the output refuses first.
  Window w({"Keyboard In"}, {SYNTH, "Keyboard Out"});
  w.host.Click(IDOK);
  auto boxes = w.host.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "Can't open MIDI Out device.");
  EXPECT_EQ(boxes[1].caption, "Error");
  EXPECT_EQ(boxes[1].nType, MB_OK | MB_ICONERROR);
  EXPECT_EQ(w.dlg.m_bBusy, 0);
  EXPECT_TRUE(w.host.Enabled(IDOK));
  EXPECT_TRUE(w.host.Enabled(IDC_MIDIIN));
}

TEST(Clicks, InputThatCannotOpenLeavesTheOutputOpen) {
  Window w({"VEXO KTD-4 MIDIIN2"}, {SYNTH, "VEXO KTD-4 MIDIOUT2"});
  w.bus.RemoveInputDevice(0);  // unplugged after the scan
  w.host.Click(IDOK);
  auto boxes = w.host.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "Can't open MIDI In device.");
  EXPECT_TRUE(Probe(w.dlg).m_midiOut.IsOpen());
  EXPECT_EQ(w.dlg.m_bBusy, 0);
  EXPECT_TRUE(w.host.Enabled(IDC_RESCAN));
}

// The claim loop over a scripted set of names.
class FakeClaim final : public NamedClaim {
 public:
  std::set<std::string> held;    // held by another process
  std::set<std::string> broken;  // can't be created (another kind of object)
  std::vector<std::string> tried;
  Outcome Claim(const std::string& name) override {
    tried.push_back(name);
    if (broken.count(name)) return CLAIM_FAILED;
    if (held.count(name)) return CLAIM_HELD;
    held.insert(name);
    return CLAIM_CREATED;
  }
};

TEST(InstanceClaim, LowestFreeNumberIsTaken) {
  CVirtualMidiBus bus;
  CTestImageStore images;
  CRecordingDialog host;
  FakeClaim claim;
  claim.held = {InstanceName(1), InstanceName(3)};
  CTarnUpdatorApp app(claim, host, bus, images);
  EXPECT_EQ(app.ClaimInstanceNumber(), 2);
  EXPECT_EQ(app.GetInstanceNumber(), 2);
  EXPECT_EQ(claim.tried,
            (std::vector<std::string>{"VEXO KTD-4 System v1.12 Updater", "VEXO KTD-4 System v1.12 Updater (2)"}));
}

TEST(InstanceClaim, NameHeldByAnotherKindOfObjectIsSkipped) {
  CVirtualMidiBus bus;
  CTestImageStore images;
  CRecordingDialog host;
  FakeClaim claim;
  claim.broken = {InstanceName(1)};
  CTarnUpdatorApp app(claim, host, bus, images);
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.GetInstanceNumber(), 2);
  EXPECT_EQ(host.Title(), "VEXO KTD-4 System v1.12 Updater (2)");
  EXPECT_TRUE(host.IsClosed());
}

TEST(InstanceClaim, TwentyFirstCopyIsRefused) {
  CVirtualMidiBus bus;
  CTestImageStore images;
  CRecordingDialog host;
  FakeClaim claim;
  for (int n = 1; n <= 20; ++n) claim.held.insert(InstanceName(n));
  CTarnUpdatorApp app(claim, host, bus, images);
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(claim.tried.size(), 20u);
  EXPECT_EQ(app.GetInstanceNumber(), 0);
  const auto boxes = host.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "It is forbidden to launch more than 20 instance of this application.");
  EXPECT_EQ(boxes[0].nType, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(host.Title(), "");  // the main window never ran
}

}  // namespace
