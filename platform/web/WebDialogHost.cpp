#include "platform/web/WebDialogHost.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/host-common/CallQueue.h"
#include "platform/host-common/DialogUnits.h"
#include "platform/web/WebPageLink.h"
#include "res/ControlNames.h"
#include "res/DialogTemplates.h"
#include "res/Icon.h"
#include "res/Resource.h"
#include "res/Strings.h"

namespace {

CWebDialogHost* g_pWebHost = nullptr;  // the one host the page's calls reach

// A text as a JSON string.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      static const char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton:
      return "button";
    case ControlKind::ComboBox:
      return "list";
    case ControlKind::ProgressBar:
      return "progress";
    case ControlKind::Edit:
      return "field";
    case ControlKind::StaticText:
      return "text";
    case ControlKind::StaticIcon:
      return "icon";
    case ControlKind::StaticImage:
      return "image";
  }
  return "text";
}

// The base units of the template's font as the page draws it.
DialogBaseUnits MeasureFont(const DialogTemplate& t) {
  const int nLetters = MAIN_THREAD_EM_ASM_INT({ return UpdaterPage.measureLetters(UTF8ToString($0), $1); }, t.szFont,
                                              t.nPointSize);
  const int nHeight = MAIN_THREAD_EM_ASM_INT({ return UpdaterPage.measureHeight(UTF8ToString($0), $1); }, t.szFont,
                                             t.nPointSize);
  return BaseUnitsFromMetrics(nLetters, nHeight);
}

// The template as the page builds it: sizes in pixels, every control in template (= tab) order.
std::string DescribeTemplate(const DialogTemplate& t, int nSerial, bool bModalBox) {
  const DialogBaseUnits units = MeasureFont(t);
  std::string json = "{\"serial\":" + std::to_string(nSerial) + ",\"template\":" + std::to_string(t.nId) +
                     ",\"modal\":" + (bModalBox ? "true" : "false") + ",\"caption\":" + JsonText(t.szCaption) +
                     ",\"font\":" + JsonText(t.szFont) + ",\"points\":" + std::to_string(t.nPointSize) +
                     ",\"width\":" + std::to_string(units.X(t.cx)) + ",\"height\":" + std::to_string(units.Y(t.cy)) +
                     ",\"controls\":[";
  bool bFirst = true;
  for (const DialogControl& c : t.controls) {
    if (!bFirst) json += ',';
    bFirst = false;
    json += "{\"id\":" + std::to_string(c.nId) + ",\"kind\":\"" + KindName(c.kind) +
            "\",\"text\":" + JsonText(c.szText) + ",\"label\":" + JsonText(ControlNameOf(t.nId, c.nId)) +
            ",\"x\":" + std::to_string(units.X(c.x)) + ",\"y\":" + std::to_string(units.Y(c.y)) +
            ",\"w\":" + std::to_string(units.X(c.cx)) + ",\"h\":" + std::to_string(units.Y(c.cy)) +
            ",\"visible\":" + ((c.nStyle & WS_VISIBLE) ? "true" : "false") +
            ",\"disabled\":" + ((c.nStyle & WS_DISABLED) ? "true" : "false") +
            ",\"tabstop\":" + ((c.nStyle & WS_TABSTOP) ? "true" : "false") + ",\"default\":" +
            ((c.kind == ControlKind::PushButton && (c.nStyle & BS_DEFPUSHBUTTON)) ? "true" : "false") +
            ",\"multiline\":" + ((c.kind == ControlKind::Edit && (c.nStyle & ES_MULTILINE)) ? "true" : "false") + "}";
  }
  return json + "]}";
}

// Entries of a list, one per line, for the page.
std::string JoinLines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

// Calls nobody waits for (the status line, the progress bar) are drawn on the page at most this
// often, less often than the desktop windows' DIALOG_REFRESH_INTERVAL_MS: every change the page
// shows costs the browser a frame (style, layout, paint, compositing; a few milliseconds of
// processor time on a fast machine, far more on a slow one), and the same processors and the
// browser's main thread send every block and hand over every answer. At the desktop's rate the
// drawing set the pace of an update in the virtual machine of tools/bench/web-vs-native.sh; four
// times a second keeps a moving bar and a readable status line.
constexpr std::chrono::milliseconds WEB_REFRESH_INTERVAL(250);

}  // namespace

// One window on the page (the main window or a modal template). Any thread may call; the calls
// run on the UI thread through the window's call queue, which wakes the UI thread by a task.
class CWebWindow final : public DialogWindow {
 public:
  CWebWindow(int nSerial, int nTemplateId, DialogHandler& handler)
      : m_nSerial(nSerial), m_nTemplateId(nTemplateId), m_handler(handler), m_queue([nSerial](CCallQueue::Wake wake) {
          CWebPageLink::Instance().PostTask([nSerial, wake] {
            if (g_pWebHost == nullptr) return;
            if (CWebWindow* pWindow = g_pWebHost->FindWindow(nSerial)) pWindow->OnWake(wake);
          });
        }) {}

  DialogHandler& Handler() { return m_handler; }
  bool Ended() const { return m_bEnded; }
  int Result() const { return m_nResult; }
  void End(int nResult) {
    m_bEnded = true;
    m_nResult = nResult;
  }
  void CloseQueue() { m_queue.Close(); }

  // UI thread: a click on the page.
  void OnClick(int nId) {
    if (m_bEnded) return;
    if (!m_handler.OnCommand(nId) && (nId == IDOK || nId == IDCANCEL)) End(nId);
  }
  void OnMenu(int nCommand) {
    if (m_bEnded) return;
    if (!m_handler.OnSysCommand(static_cast<std::uint32_t>(nCommand), 0) &&
        static_cast<std::uint32_t>(nCommand) == SC_CLOSE)
      End(IDCANCEL);
  }
  // UI thread: the user chose a pair of ports in the picker (the window found no device).
  void OnPickPorts(int nIn, int nOut) {
    if (m_bEnded) return;
    ListSelect(IDC_MIDIIN, nIn);
    ListSelect(IDC_MIDIOUT, nOut);
    if (ListSelection(IDC_MIDIIN) < 0 || ListSelection(IDC_MIDIOUT) < 0) return;
    EnableItem(IDOK, true);
    EnableItem(IDC_VERSIONCHECK, true);
  }

  void SetItemText(int nId, const std::string& text) override {
    m_queue.Post(
        [this, nId, text] {
          MAIN_THREAD_EM_ASM({ UpdaterPage.setText($0, $1, UTF8ToString($2)); }, m_nSerial, nId, text.c_str());
          if (m_nTemplateId == IDD_TARNUPDATOR_DIALOG && nId == IDC_DEVICE) OfferPicker(text == DEVICE_NONE_TEXT);
        },
        CallKeyOfItemText(nId));
  }
  void EnableItem(int nId, bool bEnable) override {
    m_queue.Post([this, nId, bEnable] {
      MAIN_THREAD_EM_ASM({ UpdaterPage.enable($0, $1, $2); }, m_nSerial, nId, bEnable ? 1 : 0);
    });
  }
  void SetProgressRange(int nLower, int nUpper) override {
    m_queue.Post([this, nLower, nUpper] {
      MAIN_THREAD_EM_ASM({ UpdaterPage.progressRange($0, $1, $2); }, m_nSerial, nLower, nUpper);
    });
  }
  void SetProgressPos(int nPos) override {
    m_queue.Post([this, nPos] { MAIN_THREAD_EM_ASM({ UpdaterPage.progressPos($0, $1); }, m_nSerial, nPos); },
                 CALL_KEY_PROGRESS_POS);
  }
  void ListReset(int nId) override {
    m_queue.Post([this, nId] {
      m_lists[nId] = {};
      MAIN_THREAD_EM_ASM({ UpdaterPage.listReset($0, $1); }, m_nSerial, nId);
    });
  }
  void ListAdd(int nId, const std::string& text) override {
    m_queue.Post([this, nId, text] {
      m_lists[nId].items.push_back(text);
      MAIN_THREAD_EM_ASM({ UpdaterPage.listAdd($0, $1, UTF8ToString($2)); }, m_nSerial, nId, text.c_str());
    });
  }
  int ListCount(int nId) override {
    return m_queue.Call<int>([this, nId] { return static_cast<int>(m_lists[nId].items.size()); }, -1);
  }
  void ListSelect(int nId, int nIndex) override {
    m_queue.Post([this, nId, nIndex] {
      List& list = m_lists[nId];
      list.nSelection = nIndex >= 0 && nIndex < static_cast<int>(list.items.size()) ? nIndex : -1;
      MAIN_THREAD_EM_ASM({ UpdaterPage.listSelect($0, $1, $2); }, m_nSerial, nId, list.nSelection);
    });
  }
  int ListSelection(int nId) override {
    return m_queue.Call<int>([this, nId] { return m_lists[nId].nSelection; }, -1);
  }
  void SetTitle(const std::string& title) override {
    m_queue.Post([this, title] {
      MAIN_THREAD_EM_ASM({ UpdaterPage.setTitle($0, UTF8ToString($1)); }, m_nSerial, title.c_str());
    });
  }
  void SetIcon(int nIconId) override {
    m_queue.Post([this, nIconId] {
      if (nIconId != IDR_MAINFRAME) return;
      const int nSize = ICON_SIZES[1];
      const std::vector<std::uint32_t> pixels = RenderIcon(nSize);
      MAIN_THREAD_EM_ASM({ UpdaterPage.setIcon($0, HEAPU32.slice($1 >> 2, ($1 >> 2) + $2 * $2), $2); }, m_nSerial,
                         pixels.data(), nSize);
    });
  }
  bool AppendSystemMenu(std::uint32_t nCommand, const std::string& text) override {
    return m_queue.Call<bool>(
        [this, nCommand, text] {
          MAIN_THREAD_EM_ASM({ UpdaterPage.addMenu($0, $1, UTF8ToString($2)); }, m_nSerial, nCommand, text.c_str());
          return true;
        },
        false);
  }
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override {
    return m_queue.Call<int>([text, caption, nType] { return g_pWebHost->ShowBox(text, caption, nType); }, IDCANCEL);
  }
  int RunModal(int nTemplateId, DialogHandler& handler) override {
    return m_queue.Call<int>([nTemplateId, &handler] { return g_pWebHost->RunDialog(nTemplateId, handler, true); },
                             IDCANCEL);
  }

 private:
  struct List {
    std::vector<std::string> items;
    int nSelection = -1;
  };

  void OnWake(CCallQueue::Wake wake) {
    if (wake == CCallQueue::Wake::Now) {
      RunQueue();
      return;
    }
    const auto nDue = std::max(m_queue.DueIn(), DrawDueIn());
    if (nDue.count() == 0) {
      RunQueue();
      return;
    }
    const int nSerial = m_nSerial;
    CWebPageLink::Instance().AddTimer(CWebPageLink::Clock::now() + nDue, [nSerial] {
      if (g_pWebHost == nullptr) return;
      if (CWebWindow* pWindow = g_pWebHost->FindWindow(nSerial)) pWindow->RunQueue();
    });
  }

  void RunQueue() {
    m_lastRun = CWebPageLink::Clock::now();
    m_queue.Run();
  }

  // The rest of the page's own interval between runs of the calls nobody waits for (zero when it
  // is over); see WEB_REFRESH_INTERVAL_MS.
  std::chrono::milliseconds DrawDueIn() const {
    if (!m_lastRun) return std::chrono::milliseconds::zero();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(CWebPageLink::Clock::now() - *m_lastRun);
    return since < WEB_REFRESH_INTERVAL ? WEB_REFRESH_INTERVAL - since : std::chrono::milliseconds::zero();
  }

  // Discovery found no device although ports exist: the page lets the user pick the pair.
  void OfferPicker(bool bNoDevice) {
    const std::vector<std::string>& ins = m_lists[IDC_MIDIIN].items;
    const std::vector<std::string>& outs = m_lists[IDC_MIDIOUT].items;
    const bool bShow = bNoDevice && !ins.empty() && !outs.empty();
    MAIN_THREAD_EM_ASM({ UpdaterPage.offerPicker($0, $1, UTF8ToString($2), UTF8ToString($3)); }, m_nSerial,
                       bShow ? 1 : 0, JoinLines(ins).c_str(), JoinLines(outs).c_str());
  }

  const int m_nSerial;
  const int m_nTemplateId;
  DialogHandler& m_handler;
  CCallQueue m_queue;
  std::map<int, List> m_lists;  // UI thread only
  bool m_bEnded = false;
  int m_nResult = IDCANCEL;
  std::optional<CWebPageLink::Clock::time_point> m_lastRun;  // UI thread
};

CWebDialogHost::CWebDialogHost() { g_pWebHost = this; }

CWebDialogHost::~CWebDialogHost() { g_pWebHost = nullptr; }

CWebWindow* CWebDialogHost::FindWindow(int nSerial) {
  auto it = m_windows.find(nSerial);
  return it == m_windows.end() ? nullptr : it->second;
}

int CWebDialogHost::DoModal(int nTemplateId, DialogHandler& handler) { return RunDialog(nTemplateId, handler, false); }

int CWebDialogHost::MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) {
  return ShowBox(text, caption, nType);
}

int CWebDialogHost::RunDialog(int nTemplateId, DialogHandler& handler, bool bModalBox) {
  const DialogTemplate* pTemplate = FindDialogTemplate(nTemplateId);
  if (pTemplate == nullptr) return -1;
  const int nSerial = m_nNextSerial++;
  CWebWindow window(nSerial, nTemplateId, handler);
  m_windows[nSerial] = &window;
  const std::string description = DescribeTemplate(*pTemplate, nSerial, bModalBox);
  MAIN_THREAD_EM_ASM({ UpdaterPage.openDialog(JSON.parse(UTF8ToString($0))); }, description.c_str());

  // The template's icons, drawn from the program's own pixels.
  for (const DialogControl& c : pTemplate->controls) {
    if (c.kind != ControlKind::StaticIcon || std::string(c.szText) != std::to_string(IDR_MAINFRAME)) continue;
    const int nSize = ICON_SIZES[1];
    const std::vector<std::uint32_t> pixels = RenderIcon(nSize);
    MAIN_THREAD_EM_ASM({ UpdaterPage.setIcon($0, HEAPU32.slice($1 >> 2, ($1 >> 2) + $2 * $2), $2); }, nSerial,
                       pixels.data(), nSize);
  }

  const bool bFocusDefault = handler.OnInitDialog(window);
  // The window is up: the page's focus goes to its first control (the template's tab order).
  MAIN_THREAD_EM_ASM({ UpdaterPage.dialogReady($0, $1); }, nSerial, bFocusDefault ? 1 : 0);
  CWebPageLink::Instance().RunUntil([&] { return window.Ended(); });

  handler.OnDestroy();
  window.CloseQueue();
  m_windows.erase(nSerial);
  MAIN_THREAD_EM_ASM({ UpdaterPage.closeDialog($0); }, nSerial);
  return window.Result();
}

int CWebDialogHost::ShowBox(const std::string& text, const std::string& caption, std::uint32_t nType) {
  CWebPageLink& link = CWebPageLink::Instance();
  const int nToken = link.NewToken();
  MAIN_THREAD_EM_ASM({ UpdaterPage.showBox($0, UTF8ToString($1), UTF8ToString($2), $3); }, nToken, text.c_str(),
                     caption.c_str(), nType);
  return link.RunUntilAnswer(nToken);
}

extern "C" EMSCRIPTEN_KEEPALIVE void WebHost_Command(int nSerial, int nId) {
  CWebPageLink::Instance().PostTask([nSerial, nId] {
    if (g_pWebHost == nullptr) return;
    if (CWebWindow* pWindow = g_pWebHost->FindWindow(nSerial)) pWindow->OnClick(nId);
  });
}

extern "C" EMSCRIPTEN_KEEPALIVE void WebHost_SysCommand(int nSerial, int nCommand) {
  CWebPageLink::Instance().PostTask([nSerial, nCommand] {
    if (g_pWebHost == nullptr) return;
    if (CWebWindow* pWindow = g_pWebHost->FindWindow(nSerial)) pWindow->OnMenu(nCommand);
  });
}

extern "C" EMSCRIPTEN_KEEPALIVE void WebHost_PickPorts(int nSerial, int nIn, int nOut) {
  CWebPageLink::Instance().PostTask([nSerial, nIn, nOut] {
    if (g_pWebHost == nullptr) return;
    if (CWebWindow* pWindow = g_pWebHost->FindWindow(nSerial)) pWindow->OnPickPorts(nIn, nOut);
  });
}
