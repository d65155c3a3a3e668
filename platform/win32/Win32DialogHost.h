// The Win32 dialog host: real dialogs, built in memory from the templates of res/DialogTemplates
// (DLGTEMPLATEEX), with the program's resources (icon 128) taken from the executable.
//
// Threading: the thread that calls DoModal is the GUI thread. A DialogWindow call from that thread
// runs at once; a call from any other thread is queued to the window (one queue per window, so
// the calls of one thread run in the order they were made) and the GUI thread runs it from its
// message loop, or from the loop of a modal box it is showing. Calls that return a value wait for
// the GUI thread. When the window is destroyed, after OnDestroy has returned, the queue is emptied
// and closed: queued and later calls are dropped, and callers waiting for a value get IDCANCEL or
// -1 at once, so a worker that is still ending never touches a window that is gone and never
// waits for a GUI thread that has stopped serving it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/DialogHost.h"

class CWin32DialogWindow;

class CWin32DialogHost final : public DialogHost {
 public:
  // hInstance: the module whose resources (icon 128) the dialogs use; nullptr for the executable.
  // Registers the common control classes (InitCommonControlsEx, ICC_WIN95_CLASSES).
  explicit CWin32DialogHost(void* hInstance = nullptr);
  ~CWin32DialogHost() override;

  int DoModal(int nTemplateId, DialogHandler& handler) override;
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override;

  // Runs template nTemplateId modally, owned by hOwner (an HWND or nullptr).
  int RunDialog(int nTemplateId, DialogHandler& handler, void* hOwner);

 private:
  void* m_hInstance;
  std::mutex m_mutex;
  // Every window made, kept until the host goes: a handler may hold its window longer than the
  // dialog runs (a worker ending after the window closed).
  std::vector<std::unique_ptr<CWin32DialogWindow>> m_windows;
};

// UTF-8 to the wide form the system's W functions take.
std::wstring Widen(const std::string& text);
