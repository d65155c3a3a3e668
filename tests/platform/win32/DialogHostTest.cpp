// The Win32 dialog host with a small handler: calls from a worker thread reach the window in the
// order they were made, value calls wait for the GUI thread, message boxes are owned by the
// window, and once the window is gone every call is ignored at once.
#include "GuiTestSupport.h"

#include <commctrl.h>

#include "platform/win32/Win32Names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/win32/Win32DialogHost.h"
#include "res/Resource.h"

namespace {

constexpr const char* TITLE = "dialog host test";
constexpr int LIST_ENTRIES = 200;

// Runs a script on a worker thread once the window is up; the window closes when the script
// posts IDCANCEL to it.
class ScriptedHandler final : public DialogHandler {
 public:
  explicit ScriptedHandler(std::function<void(DialogWindow&, ScriptedHandler&)> script) : m_script(std::move(script)) {}
  ~ScriptedHandler() override { Join(); }
  void Join() {
    if (m_worker.joinable()) m_worker.join();
  }
  bool OnInitDialog(DialogWindow& window) override {
    window.SetTitle(TITLE);
    m_worker = std::thread([this, &window] { m_script(window, *this); });
    return true;
  }
  void OnDestroy() override { m_destroyed.set_value(); }
  std::shared_future<void> Destroyed() { return m_destroyedFuture; }

 private:
  std::function<void(DialogWindow&, ScriptedHandler&)> m_script;
  std::thread m_worker;
  std::promise<void> m_destroyed;
  std::shared_future<void> m_destroyedFuture = m_destroyed.get_future().share();
};

class Win32DialogHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
  }
  CWin32DialogHost host;
};

TEST_F(Win32DialogHostTest, WorkerCallsArriveInOrderAndEndAfterTheWindowIsGone) {
  struct Seen {
    int nCount = 0;
    std::string status, first, last, progress;
    int nBoxAfter = 0, nCountAfter = 0, nSelectionAfter = 0;
    bool bIcons = false, bMenu = false;
    std::string menuEnd;
  } seen;
  ScriptedHandler handler([&](DialogWindow& window, ScriptedHandler& self) {
    window.SetProgressRange(0, LIST_ENTRIES);
    for (int i = 0; i < LIST_ENTRIES; ++i) {
      window.SetItemText(IDC_STATUS, std::to_string(i));
      window.ListAdd(IDC_MIDIIN, "port " + std::to_string(i));
      window.SetProgressPos(i + 1);
    }
    window.EnableItem(IDC_RESCAN, false);
    window.SetIcon(IDR_MAINFRAME);
    seen.bMenu = window.AppendSystemMenu(IDM_ABOUTBOX, "About entry");
    seen.nCount = window.ListCount(IDC_MIDIIN);  // waits: every earlier call has run
    HWND hWnd = WaitForWindow(TITLE, 20000);
    seen.status = ItemText(hWnd, IDC_STATUS);
    wchar_t szEntry[64] = {};
    ::SendDlgItemMessageW(hWnd, IDC_MIDIIN, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(szEntry));
    seen.first = std::string(szEntry, szEntry + wcslen(szEntry));
    ::SendDlgItemMessageW(hWnd, IDC_MIDIIN, CB_GETLBTEXT, LIST_ENTRIES - 1, reinterpret_cast<LPARAM>(szEntry));
    seen.last = std::string(szEntry, szEntry + wcslen(szEntry));
    seen.progress = std::to_string(::SendDlgItemMessageW(hWnd, IDC_PROGRESS, PBM_GETPOS, 0, 0)) + " " +
                    std::to_string(::IsWindowEnabled(::GetDlgItem(hWnd, IDC_RESCAN)));
    HMENU hMenu = ::GetSystemMenu(hWnd, FALSE);
    const int nItems = ::GetMenuItemCount(hMenu);
    if (nItems >= 2) {
      wchar_t szItem[64] = {};
      ::GetMenuStringW(hMenu, static_cast<UINT>(nItems - 1), szItem, 64, MF_BYPOSITION);
      seen.menuEnd = std::to_string(::GetMenuState(hMenu, static_cast<UINT>(nItems - 2), MF_BYPOSITION) &
                                    MF_SEPARATOR) +
                     " " + std::to_string(::GetMenuItemID(hMenu, nItems - 1)) + " " +
                     std::string(szItem, szItem + wcslen(szItem));
    }
    seen.bIcons = ::SendMessageW(hWnd, WM_GETICON, ICON_BIG, 0) != 0 &&
                  ::SendMessageW(hWnd, WM_GETICON, ICON_SMALL, 0) != 0;
    ::PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    self.Destroyed().wait();
    // The window is gone: nothing waits for it any more.
    window.SetItemText(IDC_STATUS, "late");
    seen.nBoxAfter = window.MessageBox("late", "late", MB_OK);
    seen.nCountAfter = window.ListCount(IDC_MIDIIN);
    seen.nSelectionAfter = window.ListSelection(IDC_MIDIIN);
  });
  EXPECT_EQ(host.DoModal(IDD_TARNUPDATOR_DIALOG, handler), IDCANCEL);
  handler.Join();
  EXPECT_EQ(seen.nCount, LIST_ENTRIES);
  EXPECT_EQ(seen.status, std::to_string(LIST_ENTRIES - 1));
  EXPECT_EQ(seen.first, "port 0");
  EXPECT_EQ(seen.last, "port " + std::to_string(LIST_ENTRIES - 1));
  EXPECT_EQ(seen.progress, std::to_string(LIST_ENTRIES) + " 0");
  EXPECT_TRUE(seen.bIcons);
  EXPECT_TRUE(seen.bMenu);
  // A separator, then the entry with its command number.
  EXPECT_EQ(seen.menuEnd, std::to_string(MF_SEPARATOR) + " " + std::to_string(IDM_ABOUTBOX) + " About entry");
  EXPECT_EQ(seen.nBoxAfter, IDCANCEL);
  EXPECT_EQ(seen.nCountAfter, -1);
  EXPECT_EQ(seen.nSelectionAfter, -1);
}

// A worker that sets texts and the progress faster than the GUI thread can show them (as on a slow
// machine; here in bursts, tens of thousands of calls a second, where the window carries out some
// thousand): the window still answers while the worker goes on, and ends showing the last of the
// values. The flood is bounded so that a window that does not answer meanwhile costs little
// memory and time; its answer then comes only after the flood.
TEST_F(Win32DialogHostTest, WindowAnswersWhileAWorkerFloodsIt) {
  constexpr int FLOOD_BURSTS = 400;  // each BURST_CALLS texts and positions, then a 1 ms pause
  constexpr int BURST_CALLS = 40;
  constexpr int FLOOD_UNDER_WAY = 20;  // bursts made before the window is asked
  constexpr UINT ANSWER_WAIT_MS = 60000;
  struct Seen {
    bool bAnswered = false, bAnsweredDuringFlood = false;
    std::string last;
    LRESULT nPos = -1;
  } seen;
  ScriptedHandler handler([&](DialogWindow& window, ScriptedHandler&) {
    HWND hWnd = WaitForWindow(TITLE, 20000);
    HWND hStatus = ::GetDlgItem(hWnd, IDC_STATUS);
    std::atomic<bool> bStop{false}, bFloodOver{false};
    std::atomic<int> nBursts{0}, nLast{0};
    std::thread flood([&] {
      for (int nBurst = 0; nBurst < FLOOD_BURSTS && !bStop.load(); ++nBurst) {
        for (int k = 0; k < BURST_CALLS; ++k) {
          const int i = nLast.load() + 1;
          window.SetItemText(IDC_STATUS, std::to_string(i));
          window.SetProgressPos(i % 100);
          nLast = i;
        }
        ++nBursts;
        ::Sleep(1);
      }
      bFloodOver = true;
    });
    while (nBursts.load() < FLOOD_UNDER_WAY && !bFloodOver.load()) std::this_thread::yield();
    wchar_t szText[32] = {};
    DWORD_PTR nCopied = 0;
    seen.bAnswered = ::SendMessageTimeoutW(hStatus, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(szText), SMTO_NORMAL,
                                           ANSWER_WAIT_MS, &nCopied) != 0;
    seen.bAnsweredDuringFlood = seen.bAnswered && !bFloodOver.load();
    bStop = true;
    flood.join();
    window.ListCount(IDC_MIDIIN);  // waits: every earlier call has run
    seen.last = ItemText(hWnd, IDC_STATUS) == std::to_string(nLast) ? "the last" : ItemText(hWnd, IDC_STATUS);
    seen.nPos = ::SendDlgItemMessageW(hWnd, IDC_PROGRESS, PBM_GETPOS, 0, 0) - nLast % 100;
    ::PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  host.DoModal(IDD_TARNUPDATOR_DIALOG, handler);
  handler.Join();
  EXPECT_TRUE(seen.bAnswered);
  EXPECT_TRUE(seen.bAnsweredDuringFlood);
  EXPECT_EQ(seen.last, "the last");
  EXPECT_EQ(seen.nPos, 0);
}

TEST_F(Win32DialogHostTest, WorkerMessageBoxIsModalAndOwnedByTheWindow) {
  struct Seen {
    int nResult = 0;
    bool bOwned = false, bMainDisabled = false;
    std::string texts;
  } seen;
  ScriptedHandler handler([&](DialogWindow& window, ScriptedHandler&) {
    HWND hWnd = WaitForWindow(TITLE, 20000);
    std::thread answer([&] {
      HWND hBox = WaitForWindow("box caption", 20000);
      seen.bOwned = hBox != nullptr && ::GetWindow(hBox, GW_OWNER) == hWnd;
      seen.bMainDisabled = !::IsWindowEnabled(hWnd);
      seen.texts = ChildTexts(hBox);
      ::PostMessageW(hBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    seen.nResult = window.MessageBox("box text", "box caption", MB_OK | MB_ICONERROR);
    answer.join();
    ::PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  host.DoModal(IDD_TARNUPDATOR_DIALOG, handler);
  handler.Join();
  EXPECT_EQ(seen.nResult, IDOK);
  EXPECT_TRUE(seen.bOwned);
  EXPECT_TRUE(seen.bMainDisabled);
  EXPECT_NE(seen.texts.find("box text"), std::string::npos) << seen.texts;
}

}  // namespace
