#include "tests/support/RecordingDialog.h"

CRecordingDialog::CRecordingDialog() : CHeadlessWindow({.bHistory = true, .bRefuseDisabledClicks = true}) {}

int CRecordingDialog::DoModal(int nTemplateId, DialogHandler& handler) {
  Open(handler, nTemplateId);
  Close();
  return IDCANCEL;
}

int CRecordingDialog::MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) {
  return CHeadlessWindow::MessageBox(text, caption, nType);
}

void CRecordingDialog::HoldBoxes(bool bHold) {
  if (bHold)
    SetHold([](const WindowCall& call) { return call.kind == WindowCall::Box; }, true);
  else
    SetHold({});
  ReleaseHeld();
}

bool CRecordingDialog::WaitForBoxes(std::size_t nCount, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Boxes().size() >= nCount; }, timeout);
}

int CRecordingDialog::ProgressPos() const {
  return Read([](const WindowState& s) { return s.nPos; });
}

std::pair<int, int> CRecordingDialog::ProgressRange() const {
  return Read([](const WindowState& s) { return std::pair(s.nRangeLower, s.nRangeUpper); });
}

std::vector<int> CRecordingDialog::ProgressHistory() const {
  return Read([](const WindowState& s) { return s.posHistory; });
}

std::vector<std::pair<int, int>> CRecordingDialog::ProgressRangeHistory() const {
  return Read([](const WindowState& s) { return s.rangeHistory; });
}

std::vector<std::string> CRecordingDialog::TextHistory(int nId) const {
  return Read([nId](const WindowState& s) {
    const auto it = s.textHistory.find(nId);
    return it == s.textHistory.end() ? std::vector<std::string>() : it->second;
  });
}

int CRecordingDialog::Selection(int nId) const {
  return Read([nId](const WindowState& s) { return s.Selection(nId); });
}

std::string CRecordingDialog::Title() const {
  return Read([](const WindowState& s) { return s.title; });
}

std::vector<std::pair<std::uint32_t, std::string>> CRecordingDialog::SystemMenu() const {
  return Read([](const WindowState& s) { return s.systemMenu; });
}

std::vector<std::string> CRecordingDialog::Calls() const {
  return Read([](const WindowState& s) { return s.calls; });
}

std::vector<std::string> CRecordingDialog::AboutTexts() const {
  return Read([](const WindowState& s) {
    std::vector<std::string> titles;
    for (const auto& texts : s.nestedTexts) {
      const auto it = texts.find(IDC_ABOUT_TITLE);
      titles.push_back(it == texts.end() ? std::string() : it->second);
    }
    return titles;
  });
}

int CRecordingDialog::IconId() const {
  return Read([](const WindowState& s) { return s.nIconId; });
}

int CRecordingDialog::IgnoredCalls() const {
  return Read([](const WindowState& s) { return s.nIgnored; });
}
