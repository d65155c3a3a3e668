// The real window logic on the Qt host, offscreen, talking over the virtual bus to the simulated
// device: start-up box and discovery, the enabled states of the buttons through an update and a
// version check, error boxes from the worker, and closing while the worker waits.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/CTarnUpdatorDlg.h"
#include "platform/qt/QtDialogHost.h"
#include "protocol/Messages.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "sim/SimulatedDevice.h"
#include "sim/VirtualDevicePorts.h"
#include "tests/platform/qt/QtTestSupport.h"
#include "tests/support/TestImages.h"
#include "device/FlashMap.h"

namespace {

constexpr std::uint32_t MAIN_ADDRESS = 0x25A000;

template <typename W>
W* Control(int nId) {
  QDialog* pDlg = OpenDialog(IDD_TARNUPDATOR_DIALOG);
  return pDlg == nullptr ? nullptr : pDlg->findChild<W*>(ControlObjectName(nId, 0));
}

bool Enabled(int nId) { return Control<QWidget>(nId)->isEnabled(); }

// Pauses short, waits that a healthy device always meets long (a loaded machine must not turn a
// slow answer into a time-out).
TimingTable WindowTiming() {
  TimingTable t = g_DefaultTiming.Scaled(0.01);
  t.identityWait = std::chrono::seconds(10);
  t.commandWait = std::chrono::seconds(30);
  t.blockWait = std::chrono::seconds(10);
  return t;
}

class QtWindow : public ::testing::Test {
 protected:
  QtWindow() : m_ports(m_bus, m_device) { TestApp(); }

  // Runs the window (instance nInstance) with script on its own thread; the window logic is
  // destroyed (its threads joined) before this returns.
  void Run(const std::function<void()>& script, int nInstance = 1) {
    RunWithScript(
        [&] {
          CTarnUpdatorDlg dlg(m_bus, m_images, m_timing, nInstance);
          m_host.DoModal(IDD_TARNUPDATOR_DIALOG, dlg);
        },
        script);
  }

  // Waits for the box on top, checks it and answers OK.
  static void AnswerBox(const std::string& text, const std::string& caption, QMessageBox::Icon icon,
                        const std::function<void()>& whileOpen = {}) {
    ASSERT_TRUE(WaitOnGui([] { return ActiveBox() != nullptr; })) << text;
    OnGui([&] {
      QMessageBox* pBox = ActiveBox();
      EXPECT_EQ(pBox->text(), QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
      EXPECT_EQ(pBox->windowTitle().toStdString(), caption);
      EXPECT_EQ(pBox->icon(), icon);
      if (whileOpen) whileOpen();
      pBox->button(QMessageBox::Ok)->click();
    });
  }

  static void PassStartUp() {
    AnswerBox(LoadString(IDS_CLOSE_APPS), LoadString(IDS_APP_CAPTION), QMessageBox::Warning);
    ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
  }

  static void Click(int nId) {
    OnGui([nId] { Control<QPushButton>(nId)->click(); });
  }
  // A click whose handler opens a box on the GUI thread: posted, not waited for.
  static void ClickLater(int nId) {
    QMetaObject::invokeMethod(
        &TestApp(), [nId] { Control<QPushButton>(nId)->click(); }, Qt::QueuedConnection);
  }

  CVirtualMidiBus m_bus;
  CSimulatedDevice m_device;
  CVirtualDevicePorts m_ports;
  CTestImageStore m_images;
  TimingTable m_timing = WindowTiming();
  CQtDialogHost m_host;
};

TEST_F(QtWindow, StartsWithTheWarningThenShowsTheFoundDevice) {
  Run([] {
    PassStartUp();
    OnGui([] {
      EXPECT_EQ(OpenDialog(IDD_TARNUPDATOR_DIALOG)->windowTitle().toStdString(), INSTANCE_NAME_FIRST);
      EXPECT_EQ(Control<QPlainTextEdit>(IDC_DEVICE)->toPlainText(),
                QStringLiteral("Device found. \nReady for update."));
      EXPECT_TRUE(Enabled(IDOK));
      EXPECT_TRUE(Enabled(IDC_VERSIONCHECK));
      EXPECT_TRUE(Enabled(IDC_RESCAN));
      EXPECT_FALSE(Control<QComboBox>(IDC_MIDIIN)->isVisible());
      EXPECT_FALSE(Control<QComboBox>(IDC_MIDIOUT)->isVisible());
      EXPECT_GE(Control<QComboBox>(IDC_MIDIIN)->currentIndex(), 0);
      EXPECT_EQ(Control<QProgressBar>(IDC_PROGRESS)->maximum(), 100);
    });
    Click(IDCANCEL);
  });
}

TEST_F(QtWindow, ThirdCopyShowsItsNumberAndFindsNoDeviceOfItsOwn) {
  Run(
      [] {
        PassStartUp();
        OnGui([] {
          EXPECT_EQ(OpenDialog(IDD_TARNUPDATOR_DIALOG)->windowTitle(),
                    QStringLiteral("VEXO KTD-4 System v1.12 Updater (3)"));
          EXPECT_EQ(Control<QPlainTextEdit>(IDC_DEVICE)->toPlainText().toStdString(), DEVICE_NONE_TEXT);
        });
        Click(IDCANCEL);
      },
      3);
}

TEST_F(QtWindow, UpdateRunsToCompletionAndTheButtonsFollowTheTable) {
  const std::vector<std::uint8_t> image = m_images.Image(IDR_IMAGE_MAIN);
  Run([&] {
    PassStartUp();
    Click(IDOK);
    OnGui([] {
      // Accepted: everything but Exit is disabled while the update runs.
      EXPECT_FALSE(Enabled(IDOK));
      EXPECT_FALSE(Enabled(IDC_VERSIONCHECK));
      EXPECT_FALSE(Enabled(IDC_RESCAN));
      EXPECT_FALSE(Enabled(IDC_MIDIIN));
      EXPECT_FALSE(Enabled(IDC_MIDIOUT));
    });
    ASSERT_TRUE(WaitOnGui(
        [] { return Control<QLineEdit>(IDC_STATUS)->text().toStdString() == LoadString(IDS_UPDATE_COMPLETED); },
        std::chrono::seconds(90)))
        << [] {
             std::string state;
             OnGui([&] {
               state = Control<QLineEdit>(IDC_STATUS)->text().toStdString() + " | " +
                       Control<QLineEdit>(IDC_REGION)->text().toStdString() + " | " +
                       (ActiveBox() != nullptr ? ActiveBox()->text().toStdString() : std::string("no box"));
             });
             return state;
           }();
    ASSERT_TRUE(WaitOnGui([] { return Enabled(IDC_RESCAN); }));
    OnGui([] {
      EXPECT_FALSE(Enabled(IDOK));
      EXPECT_FALSE(Enabled(IDC_VERSIONCHECK));
      EXPECT_EQ(Control<QLineEdit>(IDC_REGION)->text(), QStringLiteral("2/2"));
      EXPECT_EQ(ActiveBox(), nullptr);
    });
    Click(IDC_RESCAN);  // the device is still there: both enabled again, status emptied
    OnGui([] {
      EXPECT_TRUE(Enabled(IDOK));
      EXPECT_TRUE(Enabled(IDC_VERSIONCHECK));
      EXPECT_TRUE(Control<QLineEdit>(IDC_STATUS)->text().isEmpty());
    });
    Click(IDCANCEL);
  });
  EXPECT_EQ(m_device.ReadFlash(MAIN_ADDRESS, static_cast<std::uint32_t>(image.size())), image);
}

TEST_F(QtWindow, VersionCheckReportsInABoxWhileVersionCheckStaysEnabled) {
  Run([] {
    PassStartUp();
    Click(IDC_VERSIONCHECK);
    ASSERT_TRUE(WaitOnGui([] { return ActiveBox() != nullptr; }));
    OnGui([] {
      QMessageBox* pBox = ActiveBox();
      EXPECT_EQ(pBox->windowTitle().toStdString(), VERSION_REPORT_CAPTION);
      EXPECT_EQ(pBox->icon(), QMessageBox::Information);
      EXPECT_TRUE(pBox->text().startsWith(QStringLiteral("BOOT:")));
      EXPECT_FALSE(Enabled(IDOK));
      EXPECT_FALSE(Enabled(IDC_RESCAN));
      EXPECT_TRUE(Enabled(IDC_VERSIONCHECK));
    });
    // A second click while the check runs: "In Progress.", the check goes on.
    ClickLater(IDC_VERSIONCHECK);
    ASSERT_TRUE(WaitOnGui(
        [] { return ActiveBox() != nullptr && ActiveBox()->text().toStdString() == LoadString(IDS_IN_PROGRESS); }));
    AnswerBox(LoadString(IDS_IN_PROGRESS), LoadString(IDS_ERROR), QMessageBox::Critical);
    ASSERT_TRUE(WaitOnGui([] { return ActiveBox() != nullptr; }));
    OnGui([] {
      EXPECT_EQ(ActiveBox()->windowTitle().toStdString(), VERSION_REPORT_CAPTION);
      ActiveBox()->button(QMessageBox::Ok)->click();
    });
    ASSERT_TRUE(WaitOnGui([] { return Enabled(IDOK) && Enabled(IDC_RESCAN); }));
    OnGui([] { EXPECT_TRUE(Enabled(IDC_VERSIONCHECK)); });
    Click(IDCANCEL);
  });
}

TEST_F(QtWindow, SilentDeviceGivesTheTimeOutBoxFromTheWorker) {
  m_device.SetSilent(true);
  m_timing.identityWait = std::chrono::milliseconds(100);
  Run([] {
    PassStartUp();
    Click(IDOK);
    AnswerBox(LoadString(IDS_TIMEOUT1), LoadString(IDS_ERROR), QMessageBox::Critical, [] {
      // The worker waits in its box: nothing has been given back yet.
      EXPECT_FALSE(Enabled(IDOK));
      EXPECT_FALSE(Enabled(IDC_RESCAN));
    });
    ASSERT_TRUE(WaitOnGui([] { return Enabled(IDOK) && Enabled(IDC_RESCAN); }));
    Click(IDCANCEL);
  });
}

// Closing while the worker waits for an answer (a wait far longer than the test) ends the update
// at once and silently; closing while the worker sits in its error box cancels the box. Either
// way the window logic's threads are joined after the dialog has ended.
TEST_F(QtWindow, ClosingWhileTheWorkerWaitsEndsItSilently) {
  m_device.SetSilent(true);
  m_timing.identityWait = std::chrono::seconds(60);
  const auto start = std::chrono::steady_clock::now();
  Run([this] {
    PassStartUp();
    Click(IDOK);
    ASSERT_TRUE(m_device.WaitForReceived(1, std::chrono::seconds(20)));
    OnGui([] { OpenDialog(IDD_TARNUPDATOR_DIALOG)->close(); });
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(QtWindow, ClosingWhileTheWorkersBoxIsOpenCancelsTheBox) {
  m_device.SetSilent(true);
  m_timing.identityWait = std::chrono::milliseconds(50);
  for (int nRound = 0; nRound < 3; ++nRound) {
    SCOPED_TRACE(nRound);
    Run([] {
      PassStartUp();
      Click(IDOK);
      ASSERT_TRUE(WaitOnGui([] { return ActiveBox() != nullptr; }));
      OnGui([] { OpenDialog(IDD_TARNUPDATOR_DIALOG)->close(); });
    });
  }
}

}  // namespace
