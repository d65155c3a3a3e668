// The recording test host: a DialogHost and DialogWindow that records every call in order, keeps
// the state a real window would show, and answers message boxes from a script. The test's own
// thread plays the GUI thread: Open() runs OnInitDialog, Click() a button, Close() destroys.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DialogHost.h"

struct BoxRecord {
  std::string text;
  std::string caption;
  std::uint32_t nType = 0;
};

class CRecordingDialog final : public DialogHost, public DialogWindow {
 public:
  CRecordingDialog();

  // DialogHost: opens the window (OnInitDialog), then closes it at once as a user would who
  // clicks "Exit" right away.
  int DoModal(int nTemplateId, DialogHandler& handler) override;
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override;

  // Driving the window from the test thread.
  void Open(DialogHandler& handler, int nTemplateId = 103);
  // A button click; IDOK/IDCANCEL not taken by the handler end the dialog.
  void Click(int nId);
  void SysCommand(std::uint32_t nId);
  // Destroys the window: OnDestroy, then every further call is ignored (boxes return IDCANCEL).
  void Close();
  bool IsClosed() const;

  // Boxes: by default answered with IDOK at once. While held, a box blocks its caller until
  // ReleaseBoxes() or Close().
  void HoldBoxes(bool bHold);
  void ReleaseBoxes();

  // Waits until pred() holds (checked after every call the window receives); false on time-out.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool WaitForBoxes(std::size_t nCount, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // What the window shows (thread-safe snapshots).
  std::string Text(int nId) const;
  bool Enabled(int nId) const;
  int ProgressPos() const;
  std::pair<int, int> ProgressRange() const;
  std::vector<int> ProgressHistory() const;                 // every SetProgressPos, in order
  std::vector<std::pair<int, int>> ProgressRangeHistory() const;
  std::vector<std::string> TextHistory(int nId) const;      // every SetItemText of that control
  std::vector<std::string> List(int nId) const;
  int Selection(int nId) const;
  std::string Title() const;
  std::vector<BoxRecord> Boxes() const;
  std::vector<std::pair<std::uint32_t, std::string>> SystemMenu() const;
  std::vector<std::string> Calls() const;                   // every call, in order, as text
  std::vector<std::string> AboutTexts() const;              // the title field of each about box run
  int IconId() const;
  // Calls received after the window was destroyed (they were ignored).
  int IgnoredCalls() const;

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
  int RunModal(int nTemplateId, DialogHandler& handler) override;

 private:
  // Records a call; false when the window is gone (the call must then be ignored).
  bool Record(const std::string& call);
  void Changed();

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  DialogHandler* m_pHandler = nullptr;
  bool m_bClosed = false;
  bool m_bHoldBoxes = false;
  std::uint64_t m_nReleases = 0;
  int m_nIgnored = 0;
  std::vector<std::string> m_calls;
  std::map<int, std::string> m_texts;
  std::map<int, std::vector<std::string>> m_textHistory;
  std::map<int, bool> m_enabled;
  std::pair<int, int> m_progressRange{0, 100};
  std::vector<std::pair<int, int>> m_rangeHistory;
  int m_nProgressPos = 0;
  std::vector<int> m_progressHistory;
  std::map<int, std::vector<std::string>> m_lists;
  std::map<int, int> m_selection;
  std::string m_title;
  int m_nIconId = 0;
  std::vector<std::pair<std::uint32_t, std::string>> m_systemMenu;
  std::vector<BoxRecord> m_boxes;
  std::vector<std::string> m_aboutTexts;
};
