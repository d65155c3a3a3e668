#include "tests/support/RecordingDialog.h"

#include <sstream>

#include "res/DialogTemplates.h"
#include "res/Resource.h"

CRecordingDialog::CRecordingDialog() = default;

int CRecordingDialog::DoModal(int nTemplateId, DialogHandler& handler) {
  Open(handler, nTemplateId);
  Close();
  return IDCANCEL;
}

void CRecordingDialog::Open(DialogHandler& handler, int nTemplateId) {
  {
    std::lock_guard lock(m_mutex);
    m_pHandler = &handler;
    // Every control starts enabled, as the templates declare them.
    if (const DialogTemplate* pTemplate = FindDialogTemplate(nTemplateId))
      for (const DialogControl& control : pTemplate->controls)
        if (control.nId >= 0) m_enabled[control.nId] = (control.nStyle & WS_DISABLED) == 0;
  }
  handler.OnInitDialog(*this);
}

void CRecordingDialog::Click(int nId) {
  DialogHandler* pHandler;
  {
    std::lock_guard lock(m_mutex);
    if (m_bClosed || !m_enabled[nId]) return;  // a disabled button can't be clicked
    pHandler = m_pHandler;
  }
  if (!pHandler->OnCommand(nId) && (nId == IDOK || nId == IDCANCEL)) Close();
}

void CRecordingDialog::SysCommand(std::uint32_t nId) {
  DialogHandler* pHandler;
  {
    std::lock_guard lock(m_mutex);
    if (m_bClosed) return;
    pHandler = m_pHandler;
  }
  if (!pHandler->OnSysCommand(nId, 0) && (nId & 0xFFF0) == SC_CLOSE) Close();
}

void CRecordingDialog::Close() {
  DialogHandler* pHandler;
  {
    std::lock_guard lock(m_mutex);
    if (m_bClosed || !m_pHandler) return;
    pHandler = m_pHandler;
  }
  pHandler->OnDestroy();
  {
    std::lock_guard lock(m_mutex);
    m_bClosed = true;
    m_calls.emplace_back("Destroyed");
  }
  m_cv.notify_all();
}

bool CRecordingDialog::IsClosed() const {
  std::lock_guard lock(m_mutex);
  return m_bClosed;
}

void CRecordingDialog::HoldBoxes(bool bHold) {
  {
    std::lock_guard lock(m_mutex);
    m_bHoldBoxes = bHold;
    ++m_nReleases;
  }
  m_cv.notify_all();
}

void CRecordingDialog::ReleaseBoxes() {
  {
    std::lock_guard lock(m_mutex);
    ++m_nReleases;
  }
  m_cv.notify_all();
}

bool CRecordingDialog::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    lock.unlock();
    const bool bDone = pred();
    lock.lock();
    if (bDone) return true;
    // Also wake now and then: some conditions change outside the window (the device, m_bBusy).
    if (m_cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return pred();
    }
  }
}

bool CRecordingDialog::WaitForBoxes(std::size_t nCount, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Boxes().size() >= nCount; }, timeout);
}

bool CRecordingDialog::Record(const std::string& call) {
  std::lock_guard lock(m_mutex);
  if (m_bClosed) {
    ++m_nIgnored;
    return false;
  }
  m_calls.push_back(call);
  return true;
}

void CRecordingDialog::Changed() { m_cv.notify_all(); }

void CRecordingDialog::SetItemText(int nId, const std::string& text) {
  if (!Record("SetItemText " + std::to_string(nId) + " \"" + text + "\"")) return;
  {
    std::lock_guard lock(m_mutex);
    m_texts[nId] = text;
    m_textHistory[nId].push_back(text);
  }
  Changed();
}

void CRecordingDialog::EnableItem(int nId, bool bEnable) {
  if (!Record("EnableItem " + std::to_string(nId) + (bEnable ? " 1" : " 0"))) return;
  {
    std::lock_guard lock(m_mutex);
    m_enabled[nId] = bEnable;
  }
  Changed();
}

void CRecordingDialog::SetProgressRange(int nLower, int nUpper) {
  if (!Record("SetProgressRange " + std::to_string(nLower) + " " + std::to_string(nUpper))) return;
  {
    std::lock_guard lock(m_mutex);
    m_progressRange = {nLower, nUpper};
    m_rangeHistory.emplace_back(nLower, nUpper);
  }
  Changed();
}

void CRecordingDialog::SetProgressPos(int nPos) {
  if (!Record("SetProgressPos " + std::to_string(nPos))) return;
  {
    std::lock_guard lock(m_mutex);
    m_nProgressPos = nPos;
    m_progressHistory.push_back(nPos);
  }
  Changed();
}

void CRecordingDialog::ListReset(int nId) {
  if (!Record("ListReset " + std::to_string(nId))) return;
  std::lock_guard lock(m_mutex);
  m_lists[nId].clear();
  m_selection[nId] = -1;
}

void CRecordingDialog::ListAdd(int nId, const std::string& text) {
  if (!Record("ListAdd " + std::to_string(nId) + " \"" + text + "\"")) return;
  std::lock_guard lock(m_mutex);
  m_lists[nId].push_back(text);
}

int CRecordingDialog::ListCount(int nId) {
  std::lock_guard lock(m_mutex);
  if (m_bClosed) return -1;
  return static_cast<int>(m_lists[nId].size());
}

void CRecordingDialog::ListSelect(int nId, int nIndex) {
  if (!Record("ListSelect " + std::to_string(nId) + " " + std::to_string(nIndex))) return;
  std::lock_guard lock(m_mutex);
  m_selection[nId] = nIndex >= 0 && nIndex < static_cast<int>(m_lists[nId].size()) ? nIndex : -1;
}

int CRecordingDialog::ListSelection(int nId) {
  std::lock_guard lock(m_mutex);
  if (m_bClosed) return -1;
  auto it = m_selection.find(nId);
  return it == m_selection.end() ? -1 : it->second;
}

void CRecordingDialog::SetTitle(const std::string& title) {
  if (!Record("SetTitle \"" + title + "\"")) return;
  std::lock_guard lock(m_mutex);
  m_title = title;
}

void CRecordingDialog::SetIcon(int nIconId) {
  if (!Record("SetIcon " + std::to_string(nIconId))) return;
  std::lock_guard lock(m_mutex);
  m_nIconId = nIconId;
}

bool CRecordingDialog::AppendSystemMenu(std::uint32_t nCommand, const std::string& text) {
  if (!Record("AppendSystemMenu " + std::to_string(nCommand) + " \"" + text + "\"")) return false;
  std::lock_guard lock(m_mutex);
  m_systemMenu.emplace_back(nCommand, text);
  return true;
}

int CRecordingDialog::MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) {
  if (!Record("MessageBox \"" + text + "\" \"" + caption + "\" " + std::to_string(nType))) return IDCANCEL;
  std::unique_lock lock(m_mutex);
  m_boxes.push_back({text, caption, nType});
  m_cv.notify_all();
  if (m_bHoldBoxes) {
    const std::uint64_t nRelease = m_nReleases;
    m_cv.wait(lock, [&] { return m_bClosed || m_nReleases != nRelease; });
    if (m_bClosed) return IDCANCEL;
  }
  return IDOK;
}

int CRecordingDialog::RunModal(int nTemplateId, DialogHandler& handler) {
  if (!Record("RunModal " + std::to_string(nTemplateId))) return IDCANCEL;
  CRecordingDialog child;
  child.Open(handler, nTemplateId);
  child.Close();
  {
    std::lock_guard lock(m_mutex);
    m_aboutTexts.push_back(child.Text(IDC_ABOUT_TITLE));
  }
  Changed();
  return IDOK;
}

std::string CRecordingDialog::Text(int nId) const {
  std::lock_guard lock(m_mutex);
  auto it = m_texts.find(nId);
  return it == m_texts.end() ? std::string() : it->second;
}

bool CRecordingDialog::Enabled(int nId) const {
  std::lock_guard lock(m_mutex);
  auto it = m_enabled.find(nId);
  return it != m_enabled.end() && it->second;
}

int CRecordingDialog::ProgressPos() const {
  std::lock_guard lock(m_mutex);
  return m_nProgressPos;
}

std::pair<int, int> CRecordingDialog::ProgressRange() const {
  std::lock_guard lock(m_mutex);
  return m_progressRange;
}

std::vector<int> CRecordingDialog::ProgressHistory() const {
  std::lock_guard lock(m_mutex);
  return m_progressHistory;
}

std::vector<std::pair<int, int>> CRecordingDialog::ProgressRangeHistory() const {
  std::lock_guard lock(m_mutex);
  return m_rangeHistory;
}

std::vector<std::string> CRecordingDialog::TextHistory(int nId) const {
  std::lock_guard lock(m_mutex);
  auto it = m_textHistory.find(nId);
  return it == m_textHistory.end() ? std::vector<std::string>() : it->second;
}

std::vector<std::string> CRecordingDialog::List(int nId) const {
  std::lock_guard lock(m_mutex);
  auto it = m_lists.find(nId);
  return it == m_lists.end() ? std::vector<std::string>() : it->second;
}

int CRecordingDialog::Selection(int nId) const {
  std::lock_guard lock(m_mutex);
  auto it = m_selection.find(nId);
  return it == m_selection.end() ? -1 : it->second;
}

std::string CRecordingDialog::Title() const {
  std::lock_guard lock(m_mutex);
  return m_title;
}

std::vector<BoxRecord> CRecordingDialog::Boxes() const {
  std::lock_guard lock(m_mutex);
  return m_boxes;
}

std::vector<std::pair<std::uint32_t, std::string>> CRecordingDialog::SystemMenu() const {
  std::lock_guard lock(m_mutex);
  return m_systemMenu;
}

std::vector<std::string> CRecordingDialog::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<std::string> CRecordingDialog::AboutTexts() const {
  std::lock_guard lock(m_mutex);
  return m_aboutTexts;
}

int CRecordingDialog::IconId() const {
  std::lock_guard lock(m_mutex);
  return m_nIconId;
}

int CRecordingDialog::IgnoredCalls() const {
  std::lock_guard lock(m_mutex);
  return m_nIgnored;
}
