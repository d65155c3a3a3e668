// The window host of the web page: draws the dialog templates (res/DialogTemplates.h) as HTML on
// the page and carries out the DialogWindow calls there.
//
// Threads: the host runs on the program's UI thread, a pthread (the program's main); the page
// lives on the browser's main thread, which draws and is reached by proxied calls (WebPageLink.h).
// The page's clicks come back as tasks the UI thread runs from its loop. A message box is shown by
// the UI thread and blocks its caller (the UI thread, or a worker waiting for it) until the user
// has answered; meanwhile the UI thread goes on carrying out the other threads' calls.
//
// The page's elements (the contract with the page's scripts and tests): every control is an
// element with id "ctl-<control id>"; the main window is <main id="window">; a message box is a
// <dialog class="msgbox" role="alertdialog">, a modal template a <dialog class="modal">.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/DialogHost.h"

class CWebWindow;

class CWebDialogHost final : public DialogHost {
 public:
  // Made on the UI thread; one host per program.
  CWebDialogHost();
  ~CWebDialogHost() override;

  int DoModal(int nTemplateId, DialogHandler& handler) override;
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override;

  // UI thread: the pieces the windows share.
  int RunDialog(int nTemplateId, DialogHandler& handler, bool bModalBox);
  int ShowBox(const std::string& text, const std::string& caption, std::uint32_t nType);
  CWebWindow* FindWindow(int nSerial);

 private:
  std::map<int, CWebWindow*> m_windows;  // the open windows by serial number (UI thread only)
  int m_nNextSerial = 1;
};

// The page's calls into the host (exported to JavaScript; browser main thread; they only queue).
extern "C" {
void WebHost_Command(int nSerial, int nId);
void WebHost_SysCommand(int nSerial, int nCommand);
void WebHost_PickPorts(int nSerial, int nIn, int nOut);
}
