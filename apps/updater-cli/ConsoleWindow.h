// The console host of the window logic: a DialogWindow that draws nothing. It keeps what a window
// would show (texts, enabled states, progress, the two port lists, message boxes) for updater-cli
// to read and render, answers every message box at once with OK (the box is the outcome the CLI
// reports), and has no about box.
//
// Threading: any thread may call any DialogWindow operation; each is carried out at once under
// the window's lock, so the calls of one thread are seen in their order. The thread that owns the
// window (the CLI's main thread) plays the GUI thread: it opens the window, clicks, and destroys it.
// No operation writes to a terminal or file: the calls come from the worker and the receive
// thread, which must never wait for output.
//
// A hold stops the calling thread at a chosen call (after the call has taken effect) until the
// owner releases it or destroys the window. updater-cli uses it to stop an update after the block
// under way: the worker is held where it reports an acknowledged block, the owner destroys the
// window (the logic's cancel), and the worker, released, finds the window closing and ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DialogHost.h"

struct ConsoleBox {
  std::string text;
  std::string caption;
  std::uint32_t nType = 0;
};

// One call of the logic, as a hold sees it.
struct WindowCall {
  enum Kind { Text, Progress, Other } kind = Other;
  int nId = 0;
  std::string text;
  int nValue = 0;
};

// What the window shows at one moment.
struct WindowState {
  std::uint64_t nSeq = 0;  // grows with every call
  std::map<int, std::string> texts;
  std::map<int, bool> enabled;
  int nRangeLower = 0;
  int nRangeUpper = 100;
  int nPos = 0;
  std::vector<ConsoleBox> boxes;
  bool bHeld = false;
  bool bDestroyed = false;

  std::string Text(int nId) const;
  bool Enabled(int nId) const;
};

class CConsoleWindow final : public DialogWindow {
 public:
  CConsoleWindow();

  // The owner's side.
  void Open(DialogHandler& handler);  // OnInitDialog on the calling thread
  // A click: the handler's command (a console has no disabled buttons to refuse it).
  void Click(int nId);
  // OnDestroy, then every further call is ignored and a held thread goes on.
  void Destroy();

  WindowState State() const;
  // Waits until the window has changed since nSeq (or a time-out); returns the state.
  WindowState WaitChange(std::uint64_t nSeq, std::chrono::milliseconds timeout) const;

  // Holds the next call for which pred returns true; an empty pred holds nothing.
  void SetHold(std::function<bool(const WindowCall&)> pred);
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
  std::vector<std::string> List(int nId) const;
  void SetTitle(const std::string& title) override;
  void SetIcon(int nIconId) override;
  bool AppendSystemMenu(std::uint32_t nCommand, const std::string& text) override;
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override;
  int RunModal(int nTemplateId, DialogHandler& handler) override;

 private:
  // Takes the call under the lock: false when the window is gone (the call is then ignored).
  bool Begin(std::unique_lock<std::mutex>& lock);
  // After a call took effect: counts it, wakes waiters and holds the caller if the hold says so.
  void End(std::unique_lock<std::mutex>& lock, const WindowCall& call);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  DialogHandler* m_pHandler = nullptr;
  WindowState m_state;
  std::map<int, std::vector<std::string>> m_lists;
  std::map<int, int> m_selection;
  std::function<bool(const WindowCall&)> m_hold;
};
