#include <windows.h>
#include <commctrl.h>

#include "platform/win32/Win32Names.h"

#include "platform/win32/Win32DialogHost.h"

#include <atomic>
#include <functional>
#include <type_traits>

#include "platform/host-common/CallQueue.h"
#include "res/ControlNames.h"
#include "res/DialogTemplates.h"
#include "res/Resource.h"

namespace {

// Posted to a window when calls from other threads are waiting in its queue: RUN_QUEUE runs them
// now (a caller waits for an answer), SCHEDULE_RUN within DIALOG_REFRESH_INTERVAL_MS of the last
// run (WM_TIMER with RUN_TIMER_ID).
constexpr UINT WM_UPDATER_RUN_QUEUE = WM_APP + 1;
constexpr UINT WM_UPDATER_SCHEDULE_RUN = WM_APP + 2;
constexpr UINT_PTR RUN_TIMER_ID = 1;

// DLGTEMPLATEEX / DLGITEMTEMPLATEEX, written as the sequence of 16-bit words the dialog manager
// reads. Every item starts on a 32-bit boundary.
class TemplateWriter {
 public:
  void Word(unsigned v) { m_words.push_back(static_cast<WORD>(v)); }
  void Dword(std::uint32_t v) {
    Word(v & 0xFFFF);
    Word(v >> 16);
  }
  void Short(int v) { Word(static_cast<WORD>(static_cast<short>(v))); }
  void Text(const std::string& text) {
    for (wchar_t c : Widen(text)) Word(static_cast<WORD>(c));
    Word(0);
  }
  void AlignDword() {
    if (m_words.size() % 2 != 0) Word(0);
  }
  const std::vector<WORD>& Words() const { return m_words; }

 private:
  std::vector<WORD> m_words;
};

std::vector<WORD> BuildTemplate(const DialogTemplate& t) {
  TemplateWriter w;
  w.Word(1);       // dlgVer
  w.Word(0xFFFF);  // signature: extended template
  w.Dword(0);      // helpID
  w.Dword(t.nExStyle);
  w.Dword(t.nStyle);
  w.Word(static_cast<unsigned>(t.controls.size()));
  w.Short(t.x);
  w.Short(t.y);
  w.Short(t.cx);
  w.Short(t.cy);
  w.Word(0);  // no menu
  w.Word(0);  // the standard dialog class
  w.Text(t.szCaption);
  if ((t.nStyle & (DS_SETFONT | DS_SHELLFONT)) != 0) {
    w.Word(static_cast<unsigned>(t.nPointSize));
    w.Word(FW_NORMAL);
    w.Word(MAKEWORD(FALSE, DEFAULT_CHARSET));  // italic, character set
    w.Text(t.szFont);
  }
  for (const DialogControl& c : t.controls) {
    w.AlignDword();
    w.Dword(0);  // helpID
    w.Dword(0);  // exStyle
    w.Dword(c.nStyle);
    w.Short(c.x);
    w.Short(c.y);
    w.Short(c.cx);
    w.Short(c.cy);
    w.Dword(static_cast<std::uint32_t>(c.nId));  // -1: no ID
    w.Text(c.szClass);
    if (c.kind == ControlKind::StaticIcon) {
      w.Word(0xFFFF);  // the icon by resource number
      w.Word(static_cast<unsigned>(std::stoi(c.szText)));
    } else {
      w.Text(c.szText);
    }
    w.Word(0);  // no creation data
  }
  return w.Words();
}

}  // namespace

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

namespace {

// Gives the controls without a text of their own their names where the accessibility layer reads
// a control's name: a progress bar's window text, which it does not show; for a field or a list,
// whose window text is what it shows, the label, that is the static text just before the control
// in creation (= tab) order, here a hidden one. Nothing visible changes.
void NameControls(HWND hDialog, const DialogTemplate& t, HINSTANCE hInstance) {
  for (const DialogControl& c : t.controls) {
    const char* szName = ControlNameOf(t.nId, c.nId);
    HWND hControl = c.nId >= 0 ? ::GetDlgItem(hDialog, c.nId) : nullptr;
    if (*szName == '\0' || hControl == nullptr) continue;
    const std::wstring name = Widen(szName);
    if (c.kind == ControlKind::ProgressBar) {
      ::SetWindowTextW(hControl, name.c_str());
      continue;
    }
    HWND hLabel = ::CreateWindowExW(0, L"STATIC", name.c_str(), WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, hDialog,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(-1)), hInstance, nullptr);
    if (hLabel == nullptr) continue;
    HWND hBefore = ::GetWindow(hControl, GW_HWNDPREV);
    ::SetWindowPos(hLabel, hBefore != nullptr ? hBefore : HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
  }
}

}  // namespace

// One dialog window: the DialogWindow the handler drives, and the queue of calls from other
// threads, woken by messages posted to the window.
class CWin32DialogWindow final : public DialogWindow {
 public:
  CWin32DialogWindow(CWin32DialogHost& host, const DialogTemplate& tmpl, DialogHandler& handler, HINSTANCE hInstance)
      : m_host(host),
        m_template(tmpl),
        m_handler(handler),
        m_hInstance(hInstance),
        m_calls([this](CCallQueue::Wake wake) { Wake(wake); }) {}

  DialogHandler& Handler() { return m_handler; }
  HICON Icon() const { return m_hIcon; }
  // On WM_INITDIALOG, before the handler's OnInitDialog.
  void Attach(HWND hWnd) {
    m_hWnd = hWnd;
    NameControls(hWnd, m_template, m_hInstance);
  }

  // On the GUI thread, from the window's message loop (or a nested modal loop).
  void RunQueue() {
    if (HWND hWnd = m_hWnd) ::KillTimer(hWnd, RUN_TIMER_ID);
    m_calls.Run();
  }

  // On the GUI thread: runs the queue now when the last run is an interval ago, else arms the
  // timer for the rest of the interval.
  void ScheduleRun() {
    const std::chrono::milliseconds rest = m_calls.DueIn();
    if (rest.count() == 0)
      RunQueue();
    else if (HWND hWnd = m_hWnd)
      ::SetTimer(hWnd, RUN_TIMER_ID, static_cast<UINT>(rest.count()), nullptr);
  }

  // After OnDestroy: nothing touches the window any more.
  void Close() {
    m_calls.Close();
    m_hWnd = nullptr;
  }

  void SetItemText(int nId, const std::string& text) override {
    Do([=, this] { ::SetDlgItemTextW(m_hWnd, nId, Widen(text).c_str()); }, CallKeyOfItemText(nId));
  }
  void EnableItem(int nId, bool bEnable) override {
    Do([=, this] { ::EnableWindow(::GetDlgItem(m_hWnd, nId), bEnable ? TRUE : FALSE); });
  }
  void SetProgressRange(int nLower, int nUpper) override {
    Do([=, this] { ::SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETRANGE32, nLower, nUpper); });
  }
  void SetProgressPos(int nPos) override {
    Do([=, this] { ::SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, nPos, 0); }, CALL_KEY_PROGRESS_POS);
  }
  void ListReset(int nId) override {
    Do([=, this] { ::SendDlgItemMessageW(m_hWnd, nId, CB_RESETCONTENT, 0, 0); });
  }
  void ListAdd(int nId, const std::string& text) override {
    Do([=, this] {
      const std::wstring wide = Widen(text);
      ::SendDlgItemMessageW(m_hWnd, nId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    });
  }
  int ListCount(int nId) override {
    return Ask([=, this] { return static_cast<int>(::SendDlgItemMessageW(m_hWnd, nId, CB_GETCOUNT, 0, 0)); }, -1);
  }
  void ListSelect(int nId, int nIndex) override {
    Do([=, this] { ::SendDlgItemMessageW(m_hWnd, nId, CB_SETCURSEL, static_cast<WPARAM>(nIndex), 0); });
  }
  int ListSelection(int nId) override {
    return Ask([=, this] { return static_cast<int>(::SendDlgItemMessageW(m_hWnd, nId, CB_GETCURSEL, 0, 0)); }, -1);
  }
  void SetTitle(const std::string& title) override {
    Do([=, this] { ::SetWindowTextW(m_hWnd, Widen(title).c_str()); });
  }
  void SetIcon(int nIconId) override {
    Do([=, this] {
      const auto load = [&](int nMetricX, int nMetricY) {
        return static_cast<HICON>(::LoadImageW(m_hInstance, MAKEINTRESOURCEW(nIconId), IMAGE_ICON,
                                               ::GetSystemMetrics(nMetricX), ::GetSystemMetrics(nMetricY),
                                               LR_DEFAULTCOLOR | LR_SHARED));
      };
      m_hIcon = load(SM_CXICON, SM_CYICON);
      ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
      ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(load(SM_CXSMICON, SM_CYSMICON)));
    });
  }
  bool AppendSystemMenu(std::uint32_t nCommand, const std::string& text) override {
    return Ask(
               [=, this] {
                 HMENU hMenu = ::GetSystemMenu(m_hWnd, FALSE);
                 if (hMenu == nullptr) return 0;
                 ::AppendMenuW(hMenu, MF_SEPARATOR, 0, nullptr);
                 ::AppendMenuW(hMenu, MF_STRING, nCommand, Widen(text).c_str());
                 return 1;
               },
               0) != 0;
  }
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override {
    return Ask([=, this] { return ::MessageBoxW(m_hWnd, Widen(text).c_str(), Widen(caption).c_str(), nType); },
               IDCANCEL);
  }
  int RunModal(int nTemplateId, DialogHandler& handler) override {
    return Ask([=, this, &handler] { return m_host.RunDialog(nTemplateId, handler, m_hWnd); }, IDCANCEL);
  }

 private:
  // Called under the queue's lock: only posts.
  void Wake(CCallQueue::Wake wake) {
    if (HWND hWnd = m_hWnd)
      ::PostMessageW(hWnd, wake == CCallQueue::Wake::Now ? WM_UPDATER_RUN_QUEUE : WM_UPDATER_SCHEDULE_RUN, 0, 0);
  }

  template <typename F>
  void Do(F f, std::uint32_t nKey = 0) {
    m_calls.Post(f, nKey);
  }

  template <typename F>
  auto Ask(F f, std::invoke_result_t<F> cancelled) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    return m_calls.Call<Result>(std::function<Result()>(std::move(f)), cancelled);
  }

  CWin32DialogHost& m_host;
  const DialogTemplate& m_template;
  DialogHandler& m_handler;
  HINSTANCE m_hInstance;
  std::atomic<HWND> m_hWnd = nullptr;  // read by the wake-up on the calling threads
  HICON m_hIcon = nullptr;
  CCallQueue m_calls;
};

namespace {

INT_PTR CALLBACK DialogProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
  auto* pWindow = reinterpret_cast<CWin32DialogWindow*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
  if (nMsg == WM_INITDIALOG) {
    pWindow = reinterpret_cast<CWin32DialogWindow*>(lParam);
    ::SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
    pWindow->Attach(hWnd);
    return pWindow->Handler().OnInitDialog(*pWindow) ? TRUE : FALSE;
  }
  if (pWindow == nullptr) return FALSE;

  switch (nMsg) {
    case WM_UPDATER_RUN_QUEUE:
      pWindow->RunQueue();
      return TRUE;
    case WM_UPDATER_SCHEDULE_RUN:
      pWindow->ScheduleRun();
      return TRUE;
    case WM_TIMER:
      if (wParam != RUN_TIMER_ID) return FALSE;
      pWindow->RunQueue();
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        const int nId = LOWORD(wParam);
        if (pWindow->Handler().OnCommand(nId)) return TRUE;
        if (nId == IDOK || nId == IDCANCEL) {
          ::EndDialog(hWnd, nId);
          return TRUE;
        }
      }
      return FALSE;
    case WM_SYSCOMMAND:
      return pWindow->Handler().OnSysCommand(static_cast<std::uint32_t>(wParam), lParam) ? TRUE : FALSE;
    case WM_PAINT:
      // Minimised: the program icon in the middle of the client area.
      if (::IsIconic(hWnd) && pWindow->Icon() != nullptr) {
        PAINTSTRUCT ps;
        HDC hDc = ::BeginPaint(hWnd, &ps);
        ::SendMessageW(hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hDc), 0);
        const int cxIcon = ::GetSystemMetrics(SM_CXICON), cyIcon = ::GetSystemMetrics(SM_CYICON);
        RECT rc;
        ::GetClientRect(hWnd, &rc);
        ::DrawIcon(hDc, (rc.right - rc.left - cxIcon + 1) / 2, (rc.bottom - rc.top - cyIcon + 1) / 2, pWindow->Icon());
        ::EndPaint(hWnd, &ps);
        return TRUE;
      }
      return FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(pWindow->Icon());
    case WM_DESTROY:
      pWindow->Handler().OnDestroy();
      pWindow->Close();
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

CWin32DialogHost::CWin32DialogHost(void* hInstance)
    : m_hInstance(hInstance != nullptr ? hInstance : ::GetModuleHandleW(nullptr)) {
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&icc);
}

CWin32DialogHost::~CWin32DialogHost() = default;

int CWin32DialogHost::DoModal(int nTemplateId, DialogHandler& handler) {
  return RunDialog(nTemplateId, handler, nullptr);
}

int CWin32DialogHost::MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) {
  return ::MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(), nType);
}

int CWin32DialogHost::RunDialog(int nTemplateId, DialogHandler& handler, void* hOwner) {
  const DialogTemplate* pTemplate = FindDialogTemplate(nTemplateId);
  if (pTemplate == nullptr) return -1;
  const std::vector<WORD> words = BuildTemplate(*pTemplate);
  auto hInstance = static_cast<HINSTANCE>(m_hInstance);
  CWin32DialogWindow* pWindow = nullptr;
  {
    std::lock_guard lock(m_mutex);
    m_windows.push_back(std::make_unique<CWin32DialogWindow>(*this, *pTemplate, handler, hInstance));
    pWindow = m_windows.back().get();
  }
  const INT_PTR nResult = ::DialogBoxIndirectParamW(hInstance, reinterpret_cast<LPCDLGTEMPLATEW>(words.data()),
                                                    static_cast<HWND>(hOwner), &DialogProc,
                                                    reinterpret_cast<LPARAM>(pWindow));
  return static_cast<int>(nResult);
}
