// The Linux window host: Qt 6 Widgets. Builds each dialog from its template in res/ (controls at
// their template places, dialog units converted with the dialog font's base units) and runs it
// modally; every call a worker or the receive thread makes on a window is carried out on the GUI
// thread in the order it was made (see the threading contract in platform/DialogHost.h).
//
// Closing while a worker is in the middle of an operation: the dialog ends (Exit, Escape, the
// close box), open message boxes are cancelled (they return IDCANCEL), the handler's OnDestroy
// runs, and then the window is marked destroyed and every call still queued is answered without
// touching a widget. So a worker blocked in a box or a query is released and can end, and the
// handler may join its threads afterwards; nothing touches the window once it is gone.
#pragma once

#include <QFont>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/DialogHost.h"

class QObject;
class QWidget;
class CQtDialogWindow;
struct DialogTemplate;

class CQtDialogHost final : public DialogHost {
 public:
  // Needs a QApplication; the thread that made it is the GUI thread, and the host must be created
  // and destroyed there.
  CQtDialogHost();
  ~CQtDialogHost() override;
  CQtDialogHost(const CQtDialogHost&) = delete;
  CQtDialogHost& operator=(const CQtDialogHost&) = delete;

  int DoModal(int nTemplateId, DialogHandler& handler) override;
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) override;

  // A window for a template, owned by the host (it outlives every handler that uses it).
  CQtDialogWindow& NewWindow(const DialogTemplate& tmpl, QWidget* pOwner);

  // Runs fn on the GUI thread and waits for it (directly when already there).
  void RunOnGuiThread(const std::function<void()>& fn);

 private:
  std::mutex m_mutex;
  std::vector<std::unique_ptr<CQtDialogWindow>> m_windows;
  std::unique_ptr<QObject> m_pContext;
};

// The dialog font: the template's face and size, with fallbacks for systems that lack the face.
QFont DialogFont(const char* szFace, int nPointSize);
// The faces tried after the template's own, in order.
const QStringList& DialogFontFallbacks();

// The window's own entry of the menu the host draws as the system menu: Close (SC_CLOSE).
inline constexpr const char* SYSTEM_MENU_CLOSE_TEXT = "&Close";
// The keys that open that menu on the window whatever control has the focus: Shift+F10, as for a
// context menu, and Alt+Space, as for a system menu (where the window manager leaves it to us).
const QList<QKeySequence>& SystemMenuKeys();

// Object names by which the widgets can be found: "dialog103", "control1003"; controls without an
// ID are "static<template index>".
QString DialogObjectName(int nTemplateId);
QString ControlObjectName(int nId, int nIndex);

// True on the thread that runs the Qt application.
bool IsGuiThread();
