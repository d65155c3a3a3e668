// One dialog of the Qt host: the widgets built from a template, the queue of calls from other
// threads (woken by queued invocations on the GUI thread), and the state that decides which calls
// still reach the widgets.
#pragma once

#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/DialogHost.h"
#include "platform/host-common/CallQueue.h"

class CQtDialogHost;
class CQtDialogWindow;
struct DialogTemplate;

// The dialog widget: forwards Escape, the close box and clicks to its window object.
class CQtDialog final : public QDialog {
 public:
  CQtDialog(CQtDialogWindow& window, QWidget* pOwner);
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* pEvent) override;

 private:
  CQtDialogWindow& m_window;
};

class CQtDialogWindow final : public DialogWindow {
 public:
  CQtDialogWindow(CQtDialogHost& host, const DialogTemplate& tmpl, QWidget* pOwner);
  ~CQtDialogWindow() override;

  // GUI thread: OnInitDialog, the modal run, OnDestroy, then the window is gone. Once only.
  int Run(DialogHandler& handler);
  // GUI thread: a click of control nId (a button, Enter, Escape): the handler first; IDOK and
  // IDCANCEL that it does not take end the dialog.
  void Command(int nId);
  // GUI thread: a system-menu command (the close box, the entries of the window's menu).
  void SysCommand(std::uint32_t nId, std::intptr_t lParam);
  // GUI thread: ends the modal run with nResult; open boxes and nested dialogs are cancelled.
  void EndDialog(int nResult);

  QDialog* Widget() const { return m_pDialog.get(); }

  // DialogWindow
  void SetItemText(int nId, const std::string& text) override;
  void EnableItem(int nId, bool bEnable) override;
  void SetProgressRange(int nLower, int nUpper) override;
  void SetProgressPos(int nPos) override;
  void ListReset(int nId) override;
  void ListAdd(int nId, const std::string& text) override;
  int ListCount(int nId) override;
  void ListSelect(int nId, int nIndex) override;
  int ListSelection(int nId) override;
  void SetTitle(const std::string& title) override;
  void SetIcon(int nIconId) override;
  bool AppendSystemMenu(std::uint32_t nCommand, const std::string& text) override;
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override;
  int RunModal(int nTemplateId, DialogHandler& handler) override;

 private:
  enum class State {
    Open,       // before and during the modal run
    Ending,     // the run has ended: boxes are refused, widgets still take calls
    Destroyed,  // OnDestroy has returned: every call is ignored
  };

  void BuildControls(const DialogTemplate& tmpl);
  // The queue's wake-ups, on the GUI thread: run the calls now, or within the refresh interval.
  void Wake(CCallQueue::Wake wake);
  void RunCalls();
  void ScheduleCalls();
  void MarkDestroyed();
  bool IsState(State state);
  // GUI thread: the window's menu at pos (in the dialog's coordinates), run until it is closed.
  void ShowSystemMenu(const QPoint& pos);
  void ReturnFocus();
  template <typename W>
  W* Control(int nId) const;

  CQtDialogHost& m_host;
  int m_nTemplateId;
  std::mutex m_mutex;  // m_state
  State m_state = State::Open;
  std::unique_ptr<QObject> m_pContext;  // receives the wake-ups of m_calls; lives on the GUI thread
  QTimer* m_pDrainTimer = nullptr;      // child of m_pContext
  CCallQueue m_calls;                   // the calls from other threads
  // The dialog widget; its controls are its Qt children. A nested dialog (owned by another
  // window's widget) is always deleted by Run before its owner's own run ends.
  std::unique_ptr<CQtDialog> m_pDialog;
  std::map<int, QWidget*> m_controls;
  DialogHandler* m_pHandler = nullptr;
  std::vector<QPointer<QDialog>> m_modals;  // open boxes and nested dialogs, innermost last
  std::vector<std::pair<std::uint32_t, QString>> m_systemMenuEntries;
  QPointer<QMenu> m_pSystemMenu;  // while the window's menu is open
  int m_nResult = IDCANCEL;
};
