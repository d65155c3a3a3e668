/*
 * Holds one lazily created QApplication and passes work from a script thread to the GUI thread.
 * OnGui queues a callable on the application object and blocks on a future; WaitOnGui repeats that
 * until a condition holds. Queued calls run only while the GUI thread processes events, which the
 * run() given to RunWithScript must do.
 */
#include "tests/platform/qt/QtTestSupport.h"

#include <QThread>
#include <gtest/gtest.h>
#include <future>
#include <memory>

#include "platform/qt/QtDialogHost.h"

namespace {

// The application lives from before the first test to after the last one and is destroyed
// before the process's exit handlers run (Qt's own statics go away there).
class CQtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { App(); }
  void TearDown() override { m_pApp.reset(); }
  QApplication& App() {
    if (!m_pApp) {
      qputenv("QT_QPA_PLATFORM", "offscreen");  // the tests need no display
      m_pApp = std::make_unique<QApplication>(m_nArgs, m_args);
    }
    return *m_pApp;
  }

 private:
  // QApplication keeps references to the count and the array, so they are declared before m_pApp
  // and outlive it.
  int m_nArgs = 1;
  char m_szName[16] = "qt_host_tests";
  char* m_args[2] = {m_szName, nullptr};
  std::unique_ptr<QApplication> m_pApp;
};

CQtEnvironment* const g_pEnvironment = static_cast<CQtEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment));

}  // namespace

QApplication& TestApp() { return g_pEnvironment->App(); }

bool OnGui(const std::function<void()>& fn, std::chrono::milliseconds timeout) {
  // Queuing to the own thread and then waiting would block until the time-out, so fn runs
  // directly.
  if (IsGuiThread()) {
    fn();
    return true;
  }
  // Shared with the queued call, which may still run after the wait here has timed out.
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
    // Leaves the GUI thread time for its own events between polls.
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
