#include "platform/headless/HeadlessWindow.h"

#include <algorithm>

#include "res/DialogTemplates.h"

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string WindowState::Text(int nId) const {
  const auto it = texts.find(nId);
  return it == texts.end() ? std::string() : it->second;
}

bool WindowState::Enabled(int nId) const {
  const auto it = enabled.find(nId);
  return it != enabled.end() && it->second;
}

std::vector<std::string> WindowState::List(int nId) const {
  const auto it = lists.find(nId);
  return it == lists.end() ? std::vector<std::string>() : it->second;
}

int WindowState::Selection(int nId) const {
  const auto it = selection.find(nId);
  return it == selection.end() ? -1 : it->second;
}

CHeadlessWindow::CHeadlessWindow(HeadlessOptions options) : m_options(options) {}

void CHeadlessWindow::Open(DialogHandler& handler, int nTemplateId) {
  {
    std::lock_guard lock(m_mutex);
    m_pHandler = &handler;
    if (const DialogTemplate* pTemplate = FindDialogTemplate(nTemplateId))
      for (const DialogControl& control : pTemplate->controls)
        if (control.nId >= 0) m_state.enabled[control.nId] = (control.nStyle & WS_DISABLED) == 0;
  }
  handler.OnInitDialog(*this);
}

DialogHandler* CHeadlessWindow::LiveHandler() const {
  std::lock_guard lock(m_mutex);
  return m_state.bDestroyed ? nullptr : m_pHandler;
}

void CHeadlessWindow::Click(int nId) {
  DialogHandler* pHandler = LiveHandler();
  if (pHandler == nullptr || (m_options.bRefuseDisabledClicks && !Enabled(nId))) return;
  if (!pHandler->OnCommand(nId) && (nId == IDOK || nId == IDCANCEL)) Destroy();
}

void CHeadlessWindow::SysCommand(std::uint32_t nId) {
  DialogHandler* pHandler = LiveHandler();
  if (pHandler == nullptr) return;
  if (!pHandler->OnSysCommand(nId, 0) && (nId & 0xFFF0) == SC_CLOSE) Destroy();
}

void CHeadlessWindow::Destroy() {
  DialogHandler* pHandler = LiveHandler();
  if (pHandler == nullptr) return;
  pHandler->OnDestroy();
  std::lock_guard lock(m_mutex);
  m_state.bDestroyed = true;
  m_state.bHeld = false;
  if (m_options.bHistory) m_state.calls.emplace_back("Destroyed");
  ++m_state.nSeq;
  m_changed.notify_all();
}

bool CHeadlessWindow::IsDestroyed() const {
  std::lock_guard lock(m_mutex);
  return m_state.bDestroyed;
}

WindowState CHeadlessWindow::State() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

std::string CHeadlessWindow::Text(int nId) const {
  return Read([nId](const WindowState& s) { return s.Text(nId); });
}

bool CHeadlessWindow::Enabled(int nId) const {
  return Read([nId](const WindowState& s) { return s.Enabled(nId); });
}

std::vector<std::string> CHeadlessWindow::List(int nId) const {
  return Read([nId](const WindowState& s) { return s.List(nId); });
}

std::vector<WindowBox> CHeadlessWindow::Boxes() const {
  return Read([](const WindowState& s) { return s.boxes; });
}

WindowState CHeadlessWindow::WaitChange(std::uint64_t nSeq, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, timeout, [&] { return m_state.nSeq != nSeq; });
  return m_state;
}

bool CHeadlessWindow::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    lock.unlock();
    const bool bDone = pred();
    lock.lock();
    if (bDone) return true;
    // Also wake now and then: some conditions change outside the window (the device, the logic's
    // own flags).
    if (m_changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                          std::chrono::milliseconds(5))) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return pred();
    }
  }
}

void CHeadlessWindow::SetHold(std::function<bool(const WindowCall&)> pred, bool bEvery) {
  std::lock_guard lock(m_mutex);
  m_hold = std::move(pred);
  m_bHoldEvery = bEvery;
}

void CHeadlessWindow::ReleaseHeld() {
  std::lock_guard lock(m_mutex);
  ++m_nReleases;
  m_state.bHeld = false;
  ++m_state.nSeq;
  m_changed.notify_all();
}

void CHeadlessWindow::ReleaseHold() {
  SetHold({});
  ReleaseHeld();
}

bool CHeadlessWindow::Begin(std::unique_lock<std::mutex>& lock, const std::function<std::string()>& describe) {
  lock = std::unique_lock(m_mutex);
  if (m_state.bDestroyed) {
    ++m_state.nIgnored;
    return false;
  }
  if (m_options.bHistory) m_state.calls.push_back(describe());
  return true;
}

void CHeadlessWindow::End(std::unique_lock<std::mutex>& lock, const WindowCall& call) {
  ++m_state.nSeq;
  const bool bHold = m_hold && m_hold(call);
  if (bHold) {
    if (!m_bHoldEvery) m_hold = {};
    m_state.bHeld = true;
  }
  m_changed.notify_all();
  if (!bHold) return;
  const std::uint64_t nRelease = m_nReleases;
  m_changed.wait(lock, [&] { return m_nReleases != nRelease || m_state.bDestroyed; });
}

void CHeadlessWindow::SetItemText(int nId, const std::string& text) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "SetItemText " + std::to_string(nId) + " " + Quoted(text); })) return;
  m_state.texts[nId] = text;
  if (m_options.bHistory) m_state.textHistory[nId].push_back(text);
  End(lock, {WindowCall::Text, nId, text, 0});
}

void CHeadlessWindow::EnableItem(int nId, bool bEnable) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "EnableItem " + std::to_string(nId) + (bEnable ? " 1" : " 0"); })) return;
  m_state.enabled[nId] = bEnable;
  End(lock, {WindowCall::Other, nId, {}, bEnable ? 1 : 0});
}

void CHeadlessWindow::SetProgressRange(int nLower, int nUpper) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "SetProgressRange " + std::to_string(nLower) + " " + std::to_string(nUpper); })) return;
  m_state.nRangeLower = nLower;
  m_state.nRangeUpper = nUpper;
  if (m_options.bHistory) m_state.rangeHistory.emplace_back(nLower, nUpper);
  End(lock, {WindowCall::Other, IDC_PROGRESS, {}, nUpper});
}

void CHeadlessWindow::SetProgressPos(int nPos) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "SetProgressPos " + std::to_string(nPos); })) return;
  m_state.nPos = nPos;
  if (m_options.bHistory) m_state.posHistory.push_back(nPos);
  End(lock, {WindowCall::Progress, IDC_PROGRESS, {}, nPos});
}

void CHeadlessWindow::ListReset(int nId) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "ListReset " + std::to_string(nId); })) return;
  m_state.lists[nId].clear();
  m_state.selection[nId] = -1;
  End(lock, {WindowCall::Other, nId, {}, 0});
}

void CHeadlessWindow::ListAdd(int nId, const std::string& text) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "ListAdd " + std::to_string(nId) + " " + Quoted(text); })) return;
  m_state.lists[nId].push_back(text);
  End(lock, {WindowCall::Other, nId, text, 0});
}

int CHeadlessWindow::ListCount(int nId) {
  std::lock_guard lock(m_mutex);
  if (m_state.bDestroyed) return -1;
  return static_cast<int>(m_state.lists[nId].size());
}

void CHeadlessWindow::ListSelect(int nId, int nIndex) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "ListSelect " + std::to_string(nId) + " " + std::to_string(nIndex); })) return;
  const int nCount = static_cast<int>(m_state.lists[nId].size());
  m_state.selection[nId] = nIndex >= 0 && nIndex < nCount ? nIndex : -1;
  End(lock, {WindowCall::Other, nId, {}, nIndex});
}

int CHeadlessWindow::ListSelection(int nId) {
  std::lock_guard lock(m_mutex);
  if (m_state.bDestroyed) return -1;
  return m_state.Selection(nId);
}

void CHeadlessWindow::SetTitle(const std::string& title) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "SetTitle " + Quoted(title); })) return;
  m_state.title = title;
  End(lock, {WindowCall::Other, 0, title, 0});
}

void CHeadlessWindow::SetIcon(int nIconId) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "SetIcon " + std::to_string(nIconId); })) return;
  m_state.nIconId = nIconId;
  End(lock, {WindowCall::Other, 0, {}, nIconId});
}

bool CHeadlessWindow::AppendSystemMenu(std::uint32_t nCommand, const std::string& text) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "AppendSystemMenu " + std::to_string(nCommand) + " " + Quoted(text); })) return false;
  m_state.systemMenu.emplace_back(nCommand, text);
  End(lock, {WindowCall::Other, 0, text, static_cast<int>(nCommand)});
  return true;
}

int CHeadlessWindow::MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) {
  std::unique_lock<std::mutex> lock;
  if (!Begin(lock, [&] { return "MessageBox " + Quoted(text) + " " + Quoted(caption) + " " + std::to_string(nType); }))
    return IDCANCEL;
  m_state.boxes.push_back({text, caption, nType});
  End(lock, {WindowCall::Box, 0, text, static_cast<int>(nType)});
  return m_state.bDestroyed ? IDCANCEL : IDOK;
}

int CHeadlessWindow::RunModal(int nTemplateId, DialogHandler& handler) {
  {
    std::unique_lock<std::mutex> lock;
    if (!Begin(lock, [&] { return "RunModal " + std::to_string(nTemplateId); })) return IDCANCEL;
  }
  CHeadlessWindow nested(m_options);
  nested.Open(handler, nTemplateId);
  nested.Destroy();
  std::unique_lock lock(m_mutex);
  m_state.nestedTexts.push_back(nested.Read([](const WindowState& s) { return s.texts; }));
  End(lock, {WindowCall::Other, 0, {}, nTemplateId});
  return IDOK;
}
