// Shows the main window for a screenshot: the window logic on the Qt host, with the simulated
// device on the virtual bus so that the window shows a found device. Answers the start-up box,
// prints "ready <window id> <width> <height>" once the window is up, and closes it when its
// standard input ends (or after a minute).
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "app/CTarnUpdatorDlg.h"
#include "platform/qt/ProgramIcon.h"
#include "platform/qt/QtDialogHost.h"
#include "protocol/Messages.h"
#include "res/Resource.h"
#include "sim/SimulatedDevice.h"
#include "sim/VirtualDevicePorts.h"
#include "tests/support/TestImages.h"
#include "device/FlashMap.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setWindowIcon(MakeProgramIcon());

  CVirtualMidiBus bus;
  CSimulatedDevice device;
  CVirtualDevicePorts ports(bus, device);
  CTestImageStore images;
  CQtDialogHost host;
  CTarnUpdatorDlg dlg(bus, images, g_DefaultTiming, 1);

  bool bReady = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (pBox->parentWidget() != nullptr &&
          pBox->parentWidget()->objectName() == DialogObjectName(IDD_TARNUPDATOR_DIALOG))
        pBox->button(QMessageBox::Ok)->click();
      return;
    }
    if (bReady) return;
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
      if (pWidget->objectName() == DialogObjectName(IDD_TARNUPDATOR_DIALOG) && pWidget->isVisible()) {
        bReady = true;
        std::printf("ready 0x%llx %d %d\n", static_cast<unsigned long long>(pWidget->winId()), pWidget->width(),
                    pWidget->height());
        std::fflush(stdout);
        // Closed when the caller is done (its end of our input closes) or after a minute.
        auto* pInput = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, pWidget);
        QObject::connect(pInput, &QSocketNotifier::activated, pWidget, [pWidget, pInput] {
          char buffer[64];
          if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            pInput->setEnabled(false);
            pWidget->close();
          }
        });
        QTimer::singleShot(60000, pWidget, [pWidget] { pWidget->close(); });
      }
    }
  });
  poll.start(20);
  host.DoModal(IDD_TARNUPDATOR_DIALOG, dlg);
  return bReady ? 0 : 1;
}
