// What the window logic needs of a window system. The logic (CTarnUpdatorDlg, CAboutDlg) draws
// nothing: it talks to a DialogWindow by control ID, as a dialog talks to its controls, and the
// host calls back a DialogHandler. Hosts: Qt (Linux), Win32 (Windows), and the recording test host.
//
// Threading contract of DialogWindow: any thread may call any operation. The host carries out the
// calls on its GUI thread in the order they were made (from one calling thread); calls that return
// a value (list count and selection, MessageBox, RunModal) wait until the GUI thread has answered.
// MessageBox and RunModal are modal to the window and return when the user has closed them.
// Once the window has been destroyed (after OnDestroy returned), every further call is ignored:
// MessageBox and RunModal return IDCANCEL at once, queries return -1, so a worker that is still
// ending can never touch a window that is gone. The host object outlives the handler.
#pragma once

#include <cstdint>
#include <string>

// Dialog results and the two standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Message box kinds.
constexpr std::uint32_t MB_OK = 0x00000000;
constexpr std::uint32_t MB_ICONERROR = 0x00000010;
constexpr std::uint32_t MB_ICONWARNING = 0x00000030;
constexpr std::uint32_t MB_ICONINFORMATION = 0x00000040;
constexpr std::uint32_t MB_ICONMASK = 0x000000F0;

// Calls from other threads that nobody waits for are carried out at most this often (about 30
// times a second): a worker sets the status line and the progress bar for every block, some
// hundred times a second, and the screen need not follow faster than the eye.
inline constexpr int DIALOG_REFRESH_INTERVAL_MS = 33;

// System-menu commands handled by the host unless the handler takes them.
constexpr std::uint32_t SC_CLOSE = 0xF060;

class DialogWindow;

// The dialog's side: the host calls these on its GUI thread.
class DialogHandler {
 public:
  virtual ~DialogHandler() = default;
  // Once, after the controls exist and before the window is first shown. The window stays valid
  // until OnDestroy has returned.
  virtual bool OnInitDialog(DialogWindow& window) = 0;
  // A button click. Returns false when not handled: then IDOK and IDCANCEL end the dialog.
  virtual bool OnCommand(int /*nId*/) { return false; }
  // A system-menu command; false when not handled: the host does its default (close, move...).
  virtual bool OnSysCommand(std::uint32_t /*nId*/, std::intptr_t /*lParam*/) { return false; }
  // The window is being destroyed; the host has stopped taking input.
  virtual void OnDestroy() {}
};

class DialogWindow {
 public:
  virtual ~DialogWindow() = default;

  virtual void SetItemText(int nId, const std::string& text) = 0;
  virtual void EnableItem(int nId, bool bEnable) = 0;

  virtual void SetProgressRange(int nLower, int nUpper) = 0;
  virtual void SetProgressPos(int nPos) = 0;

  // Drop-down lists (unsorted: an entry's position is the order it was added in).
  virtual void ListReset(int nId) = 0;
  virtual void ListAdd(int nId, const std::string& text) = 0;
  virtual int ListCount(int nId) = 0;
  virtual void ListSelect(int nId, int nIndex) = 0;  // -1 clears the selection
  virtual int ListSelection(int nId) = 0;            // -1 when nothing is selected

  virtual void SetTitle(const std::string& title) = 0;
  // Sets icon resource nIconId as the window's big and small icon.
  virtual void SetIcon(int nIconId) = 0;
  // Appends a separator and a command entry to the window's system menu (on platforms without
  // application entries in the window menu, to the menu the host draws for the window, which
  // holds the window's own Close before them). False: no such menu.
  virtual bool AppendSystemMenu(std::uint32_t nCommand, const std::string& text) = 0;

  // A modal message box owned by this window; returns IDOK (or IDCANCEL when the window is gone).
  virtual int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) = 0;
  // Runs dialog template nTemplateId modally, owned by this window.
  virtual int RunModal(int nTemplateId, DialogHandler& handler) = 0;
};

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Creates a top-level window from dialog template nTemplateId, runs it until it ends, then
  // destroys it (OnDestroy). Returns the code the dialog ended with.
  virtual int DoModal(int nTemplateId, DialogHandler& handler) = 0;
  // A message box without an owner window (used before any window exists).
  virtual int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) = 0;
};
