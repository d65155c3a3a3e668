// The window without a display that the command-line program and the tests share: which clicks
// reach the handler, holds of the calling thread, and calls after the window is destroyed.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/headless/HeadlessWindow.h"

namespace {

// Keeps the command ids in order of arrival and counts OnDestroy calls. The constructor's flag is
// what OnCommand returns, so a test chooses whether the window takes a command as dealt with or
// applies its own default to it.
class RecordingHandler final : public DialogHandler {
 public:
  explicit RecordingHandler(bool bTakeCommands) : m_bTakeCommands(bTakeCommands) {}
  bool OnInitDialog(DialogWindow& /*window*/) override { return true; }
  bool OnCommand(int nId) override {
    m_commands.push_back(nId);
    return m_bTakeCommands;
  }
  void OnDestroy() override { ++m_nDestroyed; }

  std::vector<int> m_commands;
  int m_nDestroyed = 0;

 private:
  bool m_bTakeCommands;
};

TEST(HeadlessWindowTest, AClickReachesTheHandlerAsTheOptionsSay) {
  // Each row is one click on a fresh window: the option, the item's state and the handler's
  // answer, then what must follow. With an untaken IDOK the handler first records the command,
  // then the window is destroyed and OnDestroy counts 1; an untaken IDC_RESCAN is recorded too,
  // but the window stays.
  const struct {
    const char* szWhat;
    bool bRefuseDisabled;
    bool bEnabled;
    bool bHandlerTakes;
    int nId;
    bool bReached;
    bool bDestroyed;
  } cases[] = {
      {"an enabled button", true, true, true, IDC_RESCAN, true, false},
      {"a disabled button is refused", true, false, true, IDOK, false, false},
      {"a console clicks a disabled button", false, false, true, IDOK, true, false},
      {"an untaken OK ends the dialog", true, true, false, IDOK, true, true},
      {"an untaken Cancel ends the dialog", false, true, false, IDCANCEL, true, true},
      {"an untaken other button does not", true, true, false, IDC_RESCAN, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    CHeadlessWindow window({.bHistory = false, .bRefuseDisabledClicks = c.bRefuseDisabled});
    RecordingHandler handler(c.bHandlerTakes);
    window.Open(handler);
    window.EnableItem(c.nId, c.bEnabled);
    window.Click(c.nId);
    EXPECT_EQ(handler.m_commands, c.bReached ? std::vector<int>{c.nId} : std::vector<int>{});
    EXPECT_EQ(window.IsDestroyed(), c.bDestroyed);
    EXPECT_EQ(handler.m_nDestroyed, c.bDestroyed ? 1 : 0);
  }
}

TEST(HeadlessWindowTest, AHoldStopsTheCallerAfterTheCallTookEffect) {
  CHeadlessWindow window;
  RecordingHandler handler(true);
  window.Open(handler);
  // Only progress calls match, so the worker's SetItemText passes and its first SetProgressPos is
  // the one that stops.
  window.SetHold([](const WindowCall& call) { return call.kind == WindowCall::Progress; });
  std::thread worker([&] {
    window.SetItemText(IDC_REGION, "region");
    window.SetProgressPos(5);
    window.SetProgressPos(6);  // the hold was for one call only
  });
  // Without this wait the read below could run before the worker has reached the held call.
  ASSERT_TRUE(window.WaitUntil([&] { return window.State().bHeld; }));
  // 5 shows both halves: the held call has already changed the state, and the call with 6 has not
  // run yet.
  EXPECT_EQ(window.Read([](const WindowState& s) { return s.nPos; }), 5);
  window.ReleaseHeld();
  worker.join();
  EXPECT_FALSE(window.State().bHeld);
  EXPECT_EQ(window.State().nPos, 6);
}

TEST(HeadlessWindowTest, DestroyingReleasesAHeldBoxWithCancel) {
  CHeadlessWindow window;
  RecordingHandler handler(true);
  window.Open(handler);
  window.SetHold([](const WindowCall& call) { return call.kind == WindowCall::Box; }, true);
  int nFirst = 0;
  std::thread worker([&] { nFirst = window.MessageBox("first", "caption", MB_OK); });
  ASSERT_TRUE(window.WaitUntil([&] { return window.State().bHeld; }));
  window.Destroy();
  // The worker writes nFirst, so it may be read only after the join. The join also needs Destroy
  // to have let the held MessageBox return.
  worker.join();
  EXPECT_EQ(nFirst, IDCANCEL);
  // The box was recorded before the hold took the caller, so destroying the window does not remove
  // it.
  EXPECT_EQ(window.Boxes().size(), 1U);
}

TEST(HeadlessWindowTest, CallsAfterDestroyAreIgnoredAndCounted) {
  for (const bool bHistory : {false, true}) {
    SCOPED_TRACE(bHistory ? "with history" : "without history");
    CHeadlessWindow window({.bHistory = bHistory, .bRefuseDisabledClicks = true});
    RecordingHandler handler(true);
    window.Open(handler);
    window.ListAdd(IDC_MIDIIN, "port");
    window.SetItemText(IDC_DEVICE, "before");
    window.Destroy();
    window.SetItemText(IDC_DEVICE, "after");
    window.ListAdd(IDC_MIDIIN, "late");
    EXPECT_EQ(window.MessageBox("late", "caption", MB_OK), IDCANCEL);
    EXPECT_EQ(window.ListCount(IDC_MIDIIN), -1);
    EXPECT_EQ(window.ListSelection(IDC_MIDIIN), -1);
    // The state can still be read after Destroy, and holds what was there at that moment.
    const WindowState state = window.State();
    EXPECT_EQ(state.Text(IDC_DEVICE), "before");
    EXPECT_EQ(state.List(IDC_MIDIIN), std::vector<std::string>{"port"});
    EXPECT_TRUE(state.boxes.empty());
    // The three are the late SetItemText, ListAdd and MessageBox. ListCount and ListSelection
    // answer -1 but are not counted.
    EXPECT_EQ(state.nIgnored, 3);
    // With history the log ends at "Destroyed", as ignored calls leave no entry; without it the
    // log stays empty, though the state and the ignored count are the same.
    const std::vector<std::string> calls =
        bHistory ? std::vector<std::string>{"ListAdd " + std::to_string(IDC_MIDIIN) + " \"port\"",
                                            "SetItemText " + std::to_string(IDC_DEVICE) + " \"before\"", "Destroyed"}
                 : std::vector<std::string>{};
    EXPECT_EQ(state.calls, calls);
  }
}

}  // namespace
