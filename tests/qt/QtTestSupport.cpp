/*
 * Lets a test drive Qt dialogs from a second thread while the GUI thread sits in a blocking call.
 * RunWithScript keeps the blocking part on the calling thread and runs the script beside it,
 * returning once both have ended. The script reaches widgets through OnGui, which queues a
 * function to the application's thread and waits for it, or WaitOnGui, which polls a condition
 * that way. ActiveBox and OpenDialog touch widgets directly, so a script calls them inside one of
 * those.
 */
#include "tests/qt/QtTestSupport.h"

#include <QThread>
#include <future>
#include <memory>

#include "platform/qt/QtDialogHost.h"

QApplication& TestApp() {
  // Static because QApplication keeps references to the argument count and array for its whole
  // life.
  static int nArgs = 1;
  static char szName[] = "qt_host_tests";
  static char* args[] = {szName, nullptr};
  if (QApplication* pApp = qobject_cast<QApplication*>(QCoreApplication::instance())) return *pApp;
  // The tests need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(nArgs, args);
  return app;
}

bool OnGui(const std::function<void()>& fn, std::chrono::milliseconds timeout) {
  if (IsGuiThread()) {
    fn();
    return true;
  }
  // The queued lambda shares ownership of the promise, so it can still set it after a timeout has
  // ended this call.
  auto pDone = std::make_shared<std::promise<void>>();
  auto future = pDone->get_future();
  QMetaObject::invokeMethod(
      &TestApp(),
      [fn, pDone] {
        fn();
        pDone->set_value();
      },
      Qt::QueuedConnection);
  return future.wait_for(timeout) == std::future_status::ready;
}

bool WaitOnGui(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    bool bHolds = false;
    if (OnGui([&] { bHolds = pred(); }, timeout) && bHolds) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

QMessageBox* ActiveBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

QDialog* OpenDialog(int nTemplateId) {
  for (QWidget* pWidget : QApplication::topLevelWidgets()) {
    if (pWidget->objectName() == DialogObjectName(nTemplateId) && pWidget->isVisible()) {
      return qobject_cast<QDialog*>(pWidget);
    }
  }
  return nullptr;
}

void RunWithScript(const std::function<void()>& run, const std::function<void()>& script) {
  std::thread scriptThread(script);
  run();
  scriptThread.join();
}
