#include "apps/updater-cli/ConsoleWindow.h"

#include "res/DialogTemplates.h"
#include "res/Resource.h"

std::string WindowState::Text(int nId) const {
  const auto it = texts.find(nId);
  return it == texts.end() ? std::string() : it->second;
}

bool WindowState::Enabled(int nId) const {
  const auto it = enabled.find(nId);
  return it != enabled.end() && it->second;
}

CConsoleWindow::CConsoleWindow() {
  // Every control starts as the main window's template declares it.
  if (const DialogTemplate* pTemplate = FindDialogTemplate(IDD_TARNUPDATOR_DIALOG))
    for (const DialogControl& control : pTemplate->controls)
      if (control.nId >= 0) m_state.enabled[control.nId] = (control.nStyle & WS_DISABLED) == 0;
}

void CConsoleWindow::Open(DialogHandler& handler) {
  {
    std::lock_guard lock(m_mutex);
    m_pHandler = &handler;
  }
  handler.OnInitDialog(*this);
}

void CConsoleWindow::Click(int nId) {
  DialogHandler* pHandler;
  {
    std::lock_guard lock(m_mutex);
    if (m_state.bDestroyed || m_pHandler == nullptr) return;
    pHandler = m_pHandler;
  }
  pHandler->OnCommand(nId);
}

void CConsoleWindow::Destroy() {
  DialogHandler* pHandler;
  {
    std::lock_guard lock(m_mutex);
    if (m_state.bDestroyed || m_pHandler == nullptr) return;
    pHandler = m_pHandler;
  }
  pHandler->OnDestroy();
  std::lock_guard lock(m_mutex);
  m_state.bDestroyed = true;
  m_state.bHeld = false;
  ++m_state.nSeq;
  m_changed.notify_all();
}

WindowState CConsoleWindow::State() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

WindowState CConsoleWindow::WaitChange(std::uint64_t nSeq, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, timeout, [&] { return m_state.nSeq != nSeq; });
  return m_state;
}

void CConsoleWindow::SetHold(std::function<bool(const WindowCall&)> pred) {
  std::lock_guard lock(m_mutex);
  m_hold = std::move(pred);
}

void CConsoleWindow::ReleaseHold() {
  std::lock_guard lock(m_mutex);
  m_hold = {};
  m_state.bHeld = false;
  ++m_state.nSeq;
  m_changed.notify_all();
}

bool CConsoleWindow::Begin(std::unique_lock<std::mutex>& lock) {
  lock = std::unique_lock(m_mutex);
  return !m_state.bDestroyed;
}

void CConsoleWindow::End(std::unique_lock<std::mutex>& lock, const WindowCall& call) {
  ++m_state.nSeq;
  const bool bHold = m_hold && m_hold(call);
  if (bHold) {
    m_hold = {};
    m_state.bHeld = true;
  }
  m_changed.notify_all();
  if (bHold) m_changed.wait(lock, [this] { return !m_state.bHeld || m_state.bDestroyed; });
}

void CConsoleWindow::SetItemText(int nId, const std::string& text) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock)) return;
  m_state.texts[nId] = text;
  End(lock, {WindowCall::Text, nId, text, 0});
}

void CConsoleWindow::EnableItem(int nId, bool bEnable) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock)) return;
  m_state.enabled[nId] = bEnable;
  End(lock, {WindowCall::Other, nId, {}, bEnable ? 1 : 0});
}

void CConsoleWindow::SetProgressRange(int nLower, int nUpper) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock)) return;
  m_state.nRangeLower = nLower;
  m_state.nRangeUpper = nUpper;
  End(lock, {WindowCall::Other, IDC_PROGRESS, {}, nUpper});
}

void CConsoleWindow::SetProgressPos(int nPos) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock)) return;
  m_state.nPos = nPos;
  End(lock, {WindowCall::Progress, IDC_PROGRESS, {}, nPos});
}

void CConsoleWindow::ListReset(int nId) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock)) return;
  m_lists[nId].clear();
  m_selection[nId] = -1;
  End(lock, {});
}

void CConsoleWindow::ListAdd(int nId, const std::string& text) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock)) return;
  m_lists[nId].push_back(text);
  End(lock, {});
}

int CConsoleWindow::ListCount(int nId) {
  std::lock_guard lock(m_mutex);
  if (m_state.bDestroyed) return -1;
  return static_cast<int>(m_lists[nId].size());
}

void CConsoleWindow::ListSelect(int nId, int nIndex) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock)) return;
  const int nCount = static_cast<int>(m_lists[nId].size());
  m_selection[nId] = nIndex >= 0 && nIndex < nCount ? nIndex : -1;
  End(lock, {});
}

int CConsoleWindow::ListSelection(int nId) {
  std::lock_guard lock(m_mutex);
  if (m_state.bDestroyed) return -1;
  const auto it = m_selection.find(nId);
  return it == m_selection.end() ? -1 : it->second;
}

std::vector<std::string> CConsoleWindow::List(int nId) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_lists.find(nId);
  return it == m_lists.end() ? std::vector<std::string>() : it->second;
}

void CConsoleWindow::SetTitle(const std::string& /*title*/) {}
void CConsoleWindow::SetIcon(int /*nIconId*/) {}
bool CConsoleWindow::AppendSystemMenu(std::uint32_t /*nCommand*/, const std::string& /*text*/) { return false; }

int CConsoleWindow::MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock)) return IDCANCEL;
  m_state.boxes.push_back({text, caption, nType});
  End(lock, {});
  return IDOK;
}

int CConsoleWindow::RunModal(int /*nTemplateId*/, DialogHandler& /*handler*/) { return IDCANCEL; }
