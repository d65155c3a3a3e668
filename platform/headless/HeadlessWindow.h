// A window without a display: a DialogWindow that keeps what a window would show (texts, enabled
// states, the progress bar, the lists, the title and icon, the system menu's entries, message
// boxes) and answers every message box at once with OK. It is the window of the tests, which
// read what it shows and every call it was given, in order.
//
// Threading: any thread may call any DialogWindow operation; each is carried out at once under the
// window's lock, so the calls of one thread are seen in their order. The thread that owns the
// window plays the GUI thread: it opens the window, clicks, and destroys it. Once destroyed (after
// OnDestroy has returned), every further call is ignored (and counted): boxes and nested dialogs
// return IDCANCEL, queries -1. No operation writes to a terminal or file: the calls come from the
// worker and the receive thread, which must never wait for output.
//
// A hold stops the calling thread at a chosen call (after the call has taken effect) until the
// owner releases it or destroys the window: a held box then answers IDCANCEL. Tests hold boxes to
// close the window while a worker waits in one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/DialogHost.h"
#include "res/Resource.h"

struct WindowBox {
  std::string text;
  std::string caption;
  std::uint32_t nType = 0;
};

// One call of the window logic, as a hold sees it.
struct WindowCall {
  enum Kind { Text, Progress, Box, Other } kind = Other;
  int nId = 0;
  std::string text;
  int nValue = 0;
};

// What the window shows at one moment, and what it was given.
struct WindowState {
  std::uint64_t nSeq = 0;  // grows with every change
  std::map<int, std::string> texts;
  std::map<int, bool> enabled;
  int nRangeLower = 0;
  int nRangeUpper = 100;
  int nPos = 0;
  std::map<int, std::vector<std::string>> lists;
  std::map<int, int> selection;  // -1 or absent: nothing selected
  std::string title;
  int nIconId = 0;
  std::vector<std::pair<std::uint32_t, std::string>> systemMenu;
  std::vector<WindowBox> boxes;
  std::vector<std::map<int, std::string>> nestedTexts;  // each nested dialog's texts when it closed
  bool bHeld = false;
  bool bDestroyed = false;
  int nIgnored = 0;  // calls received after the window was destroyed

  // Kept only by a window that keeps its history (HeadlessOptions::bHistory).
  std::vector<std::string> calls;                       // every call, in order, as text; "Destroyed" at the end
  std::map<int, std::vector<std::string>> textHistory;  // every SetItemText, per control
  std::vector<int> posHistory;                          // every SetProgressPos
  std::vector<std::pair<int, int>> rangeHistory;        // every SetProgressRange

  std::string Text(int nId) const;
  bool Enabled(int nId) const;
  std::vector<std::string> List(int nId) const;
  int Selection(int nId) const;
};

struct HeadlessOptions {
  // Keep every call as text and every text, position and range set (tests); a long-running
  // program leaves it off.
  bool bHistory = false;
  // A click on a disabled control is refused, as a user's would be. Off: the command reaches the
  // handler whatever the control's state (a console has no buttons to grey out).
  bool bRefuseDisabledClicks = true;
};

class CHeadlessWindow : public DialogWindow {
 public:
  explicit CHeadlessWindow(HeadlessOptions options = {});

  // The owner's side. Open: every control as template nTemplateId declares it, then OnInitDialog
  // on the calling thread.
  void Open(DialogHandler& handler, int nTemplateId = IDD_TARNUPDATOR_DIALOG);
  // A button click: the handler first; IDOK and IDCANCEL that it does not take end the dialog.
  void Click(int nId);
  // A system-menu command: the handler first; Close that it does not take ends the dialog.
  void SysCommand(std::uint32_t nId);
  // OnDestroy, then every further call is ignored and held threads go on.
  void Destroy();
  bool IsDestroyed() const;

  WindowState State() const;
  // Reads the state under the lock without copying it: returns f(state).
  template <typename F>
  auto Read(F f) const {
    std::lock_guard lock(m_mutex);
    return f(m_state);
  }
  std::string Text(int nId) const;
  bool Enabled(int nId) const;
  std::vector<std::string> List(int nId) const;
  std::vector<WindowBox> Boxes() const;

  // Waits until the window has changed since nSeq (or a time-out); returns the state.
  WindowState WaitChange(std::uint64_t nSeq, std::chrono::milliseconds timeout) const;
  // Waits until pred() holds (checked after every change, and now and then for conditions that
  // change outside the window); false on time-out.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Holds the next call for which pred returns true (bEvery: every such call, until the hold is
  // ended); an empty pred holds nothing.
  void SetHold(std::function<bool(const WindowCall&)> pred, bool bEvery = false);
  // Lets the held threads go on; the hold stays.
  void ReleaseHeld();
  // Ends the hold and lets the held threads go on.
  void ReleaseHold();

  // DialogWindow
  void SetItemText(int nId, const std::string& text) override;
  void EnableItem(int nId, bool bEnable) override;
  void SetProgressRange(int nLower, int nUpper) override;
  void SetProgressPos(int nPos) override;
  void ListReset(int nId) override;
  void ListAdd(int nId, const std::string& text) override;
  int ListCount(int nId) override;
  void ListSelect(int nId, int nIndex) override;
  int ListSelection(int nId) override;
  void SetTitle(const std::string& title) override;
  void SetIcon(int nIconId) override;
  bool AppendSystemMenu(std::uint32_t nCommand, const std::string& text) override;
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override;
  // Runs the nested dialog as a user who closes it at once: opened (with this window's options),
  // destroyed, its texts kept in nestedTexts; returns IDOK.
  int RunModal(int nTemplateId, DialogHandler& handler) override;

 private:
  // Takes a call under the lock: false when the window is gone (the call is counted and ignored).
  // With the history on, keeps the call's text (made only then).
  bool Begin(std::unique_lock<std::mutex>& lock, const std::function<std::string()>& describe);
  // After a call took effect: counts it, wakes waiters and holds the caller if the hold says so.
  void End(std::unique_lock<std::mutex>& lock, const WindowCall& call);
  DialogHandler* LiveHandler() const;  // nullptr before Open and once destroyed

  const HeadlessOptions m_options;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  DialogHandler* m_pHandler = nullptr;
  WindowState m_state;
  std::function<bool(const WindowCall&)> m_hold;
  bool m_bHoldEvery = false;
  std::uint64_t m_nReleases = 0;  // grows with every release of the held threads
};
