// The recording test host: a DialogHost whose window is the window without a display
// (platform/headless) keeping its history: every call in order, the state a real window would
// show, and message boxes answered with IDOK or held. The test's own thread plays the GUI thread:
// Open() runs OnInitDialog, Click() a button, Close() destroys.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/headless/HeadlessWindow.h"

using BoxRecord = WindowBox;

class CRecordingDialog final : public DialogHost, public CHeadlessWindow {
 public:
  CRecordingDialog();

  // DialogHost: opens the window (OnInitDialog), then closes it at once as a user would who
  // clicks "Exit" right away.
  int DoModal(int nTemplateId, DialogHandler& handler) override;
  // The box of the host and of its window: recorded, answered with IDOK (IDCANCEL once closed).
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override;

  // Destroys the window: OnDestroy, then every further call is ignored (boxes return IDCANCEL).
  void Close() { Destroy(); }
  bool IsClosed() const { return IsDestroyed(); }

  // Boxes: by default answered with IDOK at once. While held, a box blocks its caller until
  // ReleaseBoxes() or Close().
  void HoldBoxes(bool bHold);
  void ReleaseBoxes() { ReleaseHeld(); }
  bool WaitForBoxes(std::size_t nCount, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // What the window shows and was given (thread-safe snapshots).
  int ProgressPos() const;
  std::pair<int, int> ProgressRange() const;
  std::vector<int> ProgressHistory() const;  // every SetProgressPos, in order
  std::vector<std::pair<int, int>> ProgressRangeHistory() const;
  std::vector<std::string> TextHistory(int nId) const;  // every SetItemText of that control
  int Selection(int nId) const;
  std::string Title() const;
  std::vector<std::pair<std::uint32_t, std::string>> SystemMenu() const;
  std::vector<std::string> Calls() const;       // every call, in order, as text
  std::vector<std::string> AboutTexts() const;  // the title field of each about box run
  int IconId() const;
  // Calls received after the window was destroyed (they were ignored).
  int IgnoredCalls() const;
};
