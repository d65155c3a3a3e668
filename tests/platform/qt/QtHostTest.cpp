// The Qt host, offscreen: controls built from the templates at their places and the names screen
// readers get for them, clicks and keys, boxes and calls from other threads, the window's menu
// with its about entry (by mouse and keyboard), and closing while a worker is in the middle of
// its calls.
#include <QAccessible>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/qt/DialogUnits.h"
#include "platform/qt/QtDialogHost.h"
#include "platform/qt/QtDialogWindow.h"
#include "platform/qt/TabbedText.h"
#include "res/DialogTemplates.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "tests/platform/qt/QtTestSupport.h"

namespace {

// ---- dialog units ---------------------------------------------------------------------------

struct MulDivCase {
  int a, b, c, expected;
};

// Shown by GoogleTest and CTest as the case's name: "119x6div4", "minus7x6div4".
std::string MulDivName(const MulDivCase& t) {
  auto number = [](int n) { return (n < 0 ? "minus" : "") + std::to_string(n < 0 ? -n : n); };
  return number(t.a) + "x" + number(t.b) + "div" + number(t.c);
}
void PrintTo(const MulDivCase& t, std::ostream* os) { *os << MulDivName(t); }

class MulDivTable : public ::testing::TestWithParam<MulDivCase> {};

TEST_P(MulDivTable, RoundsHalfAwayFromZero) {
  const auto& t = GetParam();
  EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.expected);
}

INSTANTIATE_TEST_SUITE_P(DialogUnits, MulDivTable,
                         ::testing::Values(MulDivCase{119, 6, 4, 179},   // 178.5 -> 179
                                           MulDivCase{118, 13, 8, 192},  // 191.75 -> 192
                                           MulDivCase{7, 6, 4, 11},      // 10.5 -> 11
                                           MulDivCase{225, 7, 4, 394},   // 393.75 -> 394
                                           MulDivCase{5, 5, 4, 6},       // 6.25 -> 6
                                           MulDivCase{-7, 6, 4, -11},    // away from zero
                                           MulDivCase{0, 9, 4, 0}, MulDivCase{1, 1, 0, -1}),
                         [](const auto& info) { return MulDivName(info.param); });

TEST(DialogUnits, BaseUnitsAreTheRoundedLetterAverageAndTheFontHeight) {
  // 52 letters 311 px wide: 311 / 26 = 11, (11 + 1) / 2 = 6.
  EXPECT_EQ(BaseUnitsFromMetrics(311, 15).cx, 6);
  EXPECT_EQ(BaseUnitsFromMetrics(311, 15).cy, 15);
  EXPECT_EQ(BaseUnitsFromMetrics(364, 16).cx, 7);  // exactly 7.0
  EXPECT_EQ(BaseUnitsFromMetrics(337, 16).cx, 6);  // 337 / 26 = 12 (12.96), (12 + 1) / 2 = 6
  EXPECT_EQ(BaseUnitsFromMetrics(350, 16).cx, 7);  // 13, (13 + 1) / 2 = 7
}

// ---- templates as widgets -------------------------------------------------------------------

class QtHost : public ::testing::Test {
 protected:
  void SetUp() override { TestApp(); }
  CQtDialogHost m_host;
};

QRect ExpectedRect(const DialogControl& c, const DialogBaseUnits& base) {
  return {base.X(c.x), base.Y(c.y), base.X(c.cx), base.Y(c.cy)};
}

class TemplateGeometry : public QtHost, public ::testing::WithParamInterface<int> {};

TEST_P(TemplateGeometry, EveryControlSitsAtItsTemplatePlace) {
  const DialogTemplate& tmpl = *FindDialogTemplate(GetParam());
  QDialog& dlg = *m_host.NewWindow(tmpl, nullptr).Widget();
  const DialogBaseUnits base = BaseUnitsOf(dlg.font());
  ASSERT_GT(base.cx, 3);
  ASSERT_GT(base.cy, 8);
  EXPECT_EQ(dlg.size(), QSize(base.X(tmpl.cx), base.Y(tmpl.cy)));
  int nIndex = 0;
  for (const DialogControl& c : tmpl.controls) {
    SCOPED_TRACE(ControlObjectName(c.nId, nIndex).toStdString());
    auto* pWidget = dlg.findChild<QWidget*>(ControlObjectName(c.nId, nIndex));
    ASSERT_NE(pWidget, nullptr);
    const QRect expected = ExpectedRect(c, base);
    EXPECT_EQ(pWidget->pos(), expected.topLeft());
    if (c.kind == ControlKind::ComboBox) {
      // The template gives the dropped-down extent; the closed box keeps the template width.
      EXPECT_EQ(pWidget->width(), expected.width());
    } else if (c.kind == ControlKind::StaticIcon) {
      EXPECT_EQ(pWidget->size(), QSize(32, 32));
    } else {
      EXPECT_EQ(pWidget->size(), expected.size());
    }
    EXPECT_EQ(pWidget->isVisibleTo(&dlg), (c.nStyle & WS_VISIBLE) != 0);
    EXPECT_EQ(pWidget->focusPolicy() == Qt::StrongFocus, (c.nStyle & WS_TABSTOP) != 0);
    if (c.kind == ControlKind::PushButton) {
      EXPECT_EQ(static_cast<QPushButton*>(pWidget)->text().toStdString(), c.szText);
    }
    ++nIndex;
  }
}

TEST_P(TemplateGeometry, FontIsTheTemplateFaceOrAFallbackAtNinePoints) {
  const DialogTemplate& tmpl = *FindDialogTemplate(GetParam());
  QDialog& dlg = *m_host.NewWindow(tmpl, nullptr).Widget();
  const QString family = QFontInfo(dlg.font()).family();
  QStringList allowed{QString::fromUtf8(tmpl.szFont)};
  allowed += DialogFontFallbacks();
  EXPECT_TRUE(allowed.contains(family)) << family.toStdString();
  EXPECT_EQ(dlg.font().pointSize(), tmpl.nPointSize);
}

TEST_P(TemplateGeometry, TabOrderIsTemplateOrder) {
  const DialogTemplate& tmpl = *FindDialogTemplate(GetParam());
  QDialog& dlg = *m_host.NewWindow(tmpl, nullptr).Widget();
  std::vector<QWidget*> tabStops;
  int nIndex = 0;
  for (const DialogControl& c : tmpl.controls) {
    if ((c.nStyle & WS_TABSTOP) != 0) tabStops.push_back(dlg.findChild<QWidget*>(ControlObjectName(c.nId, nIndex)));
    ++nIndex;
  }
  ASSERT_GE(tabStops.size(), 2u);
  // Widgets that take no focus may sit in the chain between two tab stops; skip them.
  for (std::size_t i = 0; i + 1 < tabStops.size(); ++i) {
    QWidget* pNext = tabStops[i]->nextInFocusChain();
    while (pNext != tabStops[i] && (pNext->focusPolicy() & Qt::TabFocus) == 0) pNext = pNext->nextInFocusChain();
    EXPECT_EQ(pNext, tabStops[i + 1]) << i;
  }
}

// What a screen reader reads, through the accessibility interface Qt gives assistive tools: every
// control that shows something has a name, and a field's name stays while its value changes.
// Buttons and static texts are named by their own text; the icon and the empty image control are
// decoration and have nothing to read.
TEST_P(TemplateGeometry, EveryControlThatShowsSomethingHasAName) {
  const DialogTemplate& tmpl = *FindDialogTemplate(GetParam());
  QDialog& dlg = *m_host.NewWindow(tmpl, nullptr).Widget();
  int nIndex = 0;
  for (const DialogControl& c : tmpl.controls) {
    SCOPED_TRACE(ControlObjectName(c.nId, nIndex).toStdString());
    auto* pWidget = dlg.findChild<QWidget*>(ControlObjectName(c.nId, nIndex++));
    ASSERT_NE(pWidget, nullptr);
    if (c.kind == ControlKind::StaticIcon || c.kind == ControlKind::StaticImage) continue;
    QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(pWidget);
    ASSERT_NE(pAccessible, nullptr);
    const QString name = pAccessible->text(QAccessible::Name);
    EXPECT_FALSE(name.trimmed().isEmpty());
    if (c.kind != ControlKind::Edit) continue;
    const QString value = QStringLiteral("1/2 shown");
    if (auto* pLine = qobject_cast<QLineEdit*>(pWidget))
      pLine->setText(value);
    else
      qobject_cast<QPlainTextEdit*>(pWidget)->setPlainText(value);
    EXPECT_EQ(pAccessible->text(QAccessible::Name), name);
    EXPECT_EQ(pAccessible->text(QAccessible::Value), value);
  }
}

INSTANTIATE_TEST_SUITE_P(Templates, TemplateGeometry, ::testing::Values(IDD_TARNUPDATOR_DIALOG, IDD_ABOUTBOX),
                         [](const auto& info) { return "Template" + std::to_string(info.param); });

TEST_F(QtHost, MainWindowControlKinds) {
  QDialog& dlg = *m_host.NewWindow(*FindDialogTemplate(IDD_TARNUPDATOR_DIALOG), nullptr).Widget();
  auto* pExecute = dlg.findChild<QPushButton*>(ControlObjectName(IDOK, 0));
  ASSERT_NE(pExecute, nullptr);
  EXPECT_TRUE(pExecute->isDefault());
  EXPECT_FALSE(dlg.findChild<QPushButton*>(ControlObjectName(IDC_RESCAN, 0))->isDefault());
  EXPECT_NE(dlg.findChild<QComboBox*>(ControlObjectName(IDC_MIDIIN, 0)), nullptr);
  EXPECT_NE(dlg.findChild<QProgressBar*>(ControlObjectName(IDC_PROGRESS, 0)), nullptr);
  auto* pStatus = dlg.findChild<QLineEdit*>(ControlObjectName(IDC_STATUS, 0));
  ASSERT_NE(pStatus, nullptr);
  EXPECT_TRUE(pStatus->isReadOnly());
  EXPECT_FALSE(pStatus->hasFrame());
  auto* pDevice = dlg.findChild<QPlainTextEdit*>(ControlObjectName(IDC_DEVICE, 0));
  ASSERT_NE(pDevice, nullptr);
  EXPECT_TRUE(pDevice->isReadOnly());
  EXPECT_EQ(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint), 0);
}

// ---- running dialogs ------------------------------------------------------------------------

// A handler whose worker makes calls from its own thread, as the window logic's workers do.
class CScriptedHandler : public DialogHandler {
 public:
  ~CScriptedHandler() override { Join(); }

  bool OnInitDialog(DialogWindow& window) override {
    m_pWindow = &window;
    if (m_onInit) m_onInit(window);
    return true;
  }
  bool OnCommand(int nId) override {
    std::lock_guard lock(m_mutex);
    m_commands.push_back(nId);
    return m_takenCommands.count(nId) != 0;
  }
  bool OnSysCommand(std::uint32_t nId, std::intptr_t) override {
    std::lock_guard lock(m_mutex);
    m_sysCommands.push_back(nId);
    if (m_onSysCommand) return m_onSysCommand(nId);
    return false;
  }
  void OnDestroy() override { ++m_nDestroyed; }

  void StartWorker(std::function<void(DialogWindow&)> work) {
    Join();
    m_worker = std::thread([this, work] { work(*m_pWindow); });
  }
  void Join() {
    if (m_worker.joinable()) m_worker.join();
  }
  std::vector<int> Commands() {
    std::lock_guard lock(m_mutex);
    return m_commands;
  }
  std::vector<std::uint32_t> SysCommands() {
    std::lock_guard lock(m_mutex);
    return m_sysCommands;
  }

  std::function<void(DialogWindow&)> m_onInit;
  std::function<bool(std::uint32_t)> m_onSysCommand;
  std::set<int> m_takenCommands{IDOK, IDC_RESCAN, IDC_VERSIONCHECK};
  std::atomic<int> m_nDestroyed{0};
  DialogWindow* m_pWindow = nullptr;

 private:
  std::mutex m_mutex;
  std::vector<int> m_commands;
  std::vector<std::uint32_t> m_sysCommands;
  std::thread m_worker;
};

// A key press as the keyboard delivers it to the widget (release included).
void PressKey(QWidget* pWidget, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(pWidget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(pWidget, &release);
}

template <typename W>
W* MainControl(int nId) {
  QDialog* pDlg = OpenDialog(IDD_TARNUPDATOR_DIALOG);
  return pDlg == nullptr ? nullptr : pDlg->findChild<W*>(ControlObjectName(nId, 0));
}

// How the user ends or drives the window, and what must come of it.
struct InputCase {
  const char* szName;
  std::function<void(QDialog&)> act;
  std::vector<int> commands;  // reaching the handler, in order
  int nResult;                // the dialog's end, or 0: still open (the script then clicks Exit)
};

void PrintTo(const InputCase& t, std::ostream* os) { *os << t.szName; }

class WindowInput : public QtHost, public ::testing::WithParamInterface<InputCase> {};

TEST_P(WindowInput, ReachesTheHandlerAndEndsAsTheDialogDoes) {
  const InputCase& t = GetParam();
  CScriptedHandler handler;
  int nResult = 0;
  RunWithScript([&] { nResult = m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
                [&] {
                  ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
                  OnGui([&] { t.act(*OpenDialog(IDD_TARNUPDATOR_DIALOG)); });
                  if (t.nResult == 0) {
                    OnGui([] { MainControl<QPushButton>(IDCANCEL)->click(); });
                  }
                });
  std::vector<int> expected = t.commands;
  if (t.nResult == 0) expected.push_back(IDCANCEL);
  EXPECT_EQ(handler.Commands(), expected);
  EXPECT_EQ(nResult, t.nResult == 0 ? IDCANCEL : t.nResult);
  EXPECT_EQ(handler.m_nDestroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, WindowInput,
    ::testing::Values(
        InputCase{"Execute", [](QDialog&) { MainControl<QPushButton>(IDOK)->click(); }, {IDOK}, 0},
        InputCase{"VersionCheck",
                  [](QDialog&) { MainControl<QPushButton>(IDC_VERSIONCHECK)->click(); },
                  {IDC_VERSIONCHECK},
                  0},
        InputCase{"Rescan", [](QDialog&) { MainControl<QPushButton>(IDC_RESCAN)->click(); }, {IDC_RESCAN}, 0},
        InputCase{"Exit", [](QDialog&) { MainControl<QPushButton>(IDCANCEL)->click(); }, {IDCANCEL}, IDCANCEL},
        InputCase{"EnterIsExecute", [](QDialog& d) { PressKey(&d, Qt::Key_Return); }, {IDOK}, 0},
        InputCase{"Escape", [](QDialog& d) { PressKey(&d, Qt::Key_Escape); }, {IDCANCEL}, IDCANCEL},
        InputCase{"CloseBox", [](QDialog& d) { d.close(); }, {IDCANCEL}, IDCANCEL},
        InputCase{"DisabledExecuteIgnoresEnter",
                  [](QDialog& d) {
                    MainControl<QPushButton>(IDOK)->setEnabled(false);
                    PressKey(&d, Qt::Key_Return);
                  },
                  {},
                  0},
        InputCase{"EnterOnFocusedExitIsStillExecute",
                  [](QDialog& d) {
                    MainControl<QPushButton>(IDCANCEL)->setFocus();
                    PressKey(&d, Qt::Key_Return);
                  },
                  {IDOK},
                  0},
        InputCase{"EnterWithExecuteDisabledAndFocusOnExit",
                  [](QDialog& d) {
                    MainControl<QPushButton>(IDOK)->setEnabled(false);
                    MainControl<QPushButton>(IDCANCEL)->setFocus();
                    PressKey(&d, Qt::Key_Return);
                  },
                  {},
                  0}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(QtHost, ExitNotTakenByTheHandlerEndsButATakenOneDoesNot) {
  CScriptedHandler handler;
  handler.m_takenCommands = {IDCANCEL};
  int nResult = 0;
  RunWithScript([&] { nResult = m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
                [&] {
                  ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
                  OnGui([] { MainControl<QPushButton>(IDCANCEL)->click(); });
                  bool bOpen = false;
                  OnGui([&] { bOpen = OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; });
                  EXPECT_TRUE(bOpen);
                  handler.m_takenCommands.clear();  // the GUI thread is idle between the two clicks
                  OnGui([] { MainControl<QPushButton>(IDCANCEL)->click(); });
                });
  EXPECT_EQ(nResult, IDCANCEL);
  EXPECT_EQ(handler.Commands(), (std::vector<int>{IDCANCEL, IDCANCEL}));
}

TEST_F(QtHost, WorkerCallsArriveInOrderAndQueriesSeeThem) {
  CScriptedHandler handler;
  std::vector<int> counts;
  int nSelection = -2;
  RunWithScript([&] { m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
                [&] {
                  ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
                  handler.StartWorker([&](DialogWindow& w) {
                    w.ListReset(IDC_MIDIOUT);
                    for (int i = 0; i < 200; ++i) {
                      w.ListAdd(IDC_MIDIOUT, "port " + std::to_string(i));
                      w.SetProgressPos(i % 101);
                      if (i % 50 == 49) counts.push_back(w.ListCount(IDC_MIDIOUT));
                    }
                    w.ListSelect(IDC_MIDIOUT, 137);
                    nSelection = w.ListSelection(IDC_MIDIOUT);
                    w.SetProgressRange(0, 820);
                    w.SetProgressPos(900);  // held at the top of the range
                    w.SetItemText(IDC_DEVICE, DEVICE_FOUND_TEXT);
                    w.SetItemText(IDC_STATUS, "done");
                    w.EnableItem(IDC_VERSIONCHECK, false);
                  });
                  handler.Join();
                  // The calls nobody waits for reach the widgets with the host's next drain.
                  ASSERT_TRUE(WaitOnGui([] { return !MainControl<QPushButton>(IDC_VERSIONCHECK)->isEnabled(); }));
                  OnGui([&] {
                    auto* pList = MainControl<QComboBox>(IDC_MIDIOUT);
                    ASSERT_EQ(pList->count(), 200);
                    for (int i = 0; i < 200; ++i) EXPECT_EQ(pList->itemText(i), QStringLiteral("port %1").arg(i));
                    EXPECT_FALSE(pList->isVisible());
                    EXPECT_EQ(MainControl<QProgressBar>(IDC_PROGRESS)->maximum(), 820);
                    EXPECT_EQ(MainControl<QProgressBar>(IDC_PROGRESS)->value(), 820);
                    EXPECT_EQ(MainControl<QPlainTextEdit>(IDC_DEVICE)->toPlainText(),
                              QStringLiteral("Device found. \nReady for update."));
                    EXPECT_EQ(MainControl<QLineEdit>(IDC_STATUS)->text(), QStringLiteral("done"));
                    EXPECT_FALSE(MainControl<QPushButton>(IDC_VERSIONCHECK)->isEnabled());
                    MainControl<QPushButton>(IDCANCEL)->click();
                  });
                });
  EXPECT_EQ(counts, (std::vector<int>{50, 100, 150, 200}));
  EXPECT_EQ(nSelection, 137);
}

// A worker sets the status line and the progress bar for every block, far more often than the
// screen shows them: values overwritten before the GUI thread gets to them are never set on the
// widgets, while a box still comes after the text set before it.
TEST_F(QtHost, ValuesOverwrittenBeforeTheyAreShownAreSkipped) {
  CScriptedHandler handler;
  int nTextChanges = 0;
  int nValueChanges = 0;
  QString textUnderBox;
  RunWithScript(
      [&] { m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
      [&] {
        ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
        OnGui([&] {
          QObject::connect(MainControl<QLineEdit>(IDC_STATUS), &QLineEdit::textChanged, [&] { ++nTextChanges; });
          QObject::connect(MainControl<QProgressBar>(IDC_PROGRESS), &QProgressBar::valueChanged,
                           [&] { ++nValueChanges; });
        });
        // The GUI thread is held while the worker makes its calls, as a busy one would be.
        std::mutex hold;
        std::unique_lock held(hold);
        std::atomic<bool> bHeld{false};
        std::atomic<bool> bWorkerDone{false};
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
              bHeld = true;
              std::lock_guard wait(hold);
            },
            Qt::QueuedConnection);
        while (!bHeld) std::this_thread::yield();
        handler.StartWorker([&](DialogWindow& w) {
          w.SetProgressRange(0, 1000);
          for (int i = 1; i <= 1000; ++i) {
            w.SetItemText(IDC_STATUS, "block " + std::to_string(i));
            w.SetProgressPos(i);
          }
          bWorkerDone = true;
          w.SetItemText(IDC_STATUS, "before the box");
          w.MessageBox(LoadString(IDS_TIMEOUT4), LoadString(IDS_ERROR), MB_OK | MB_ICONERROR);
          w.SetItemText(IDC_STATUS, "after the box");
        });
        while (!bWorkerDone) std::this_thread::yield();
        held.unlock();
        ASSERT_TRUE(WaitOnGui([] { return ActiveBox() != nullptr; }));
        OnGui([&] {
          textUnderBox = MainControl<QLineEdit>(IDC_STATUS)->text();
          ActiveBox()->button(QMessageBox::Ok)->click();
        });
        handler.Join();
        ASSERT_TRUE(
            WaitOnGui([] { return MainControl<QLineEdit>(IDC_STATUS)->text() == QStringLiteral("after the box"); }));
        OnGui([&] {
          EXPECT_EQ(MainControl<QProgressBar>(IDC_PROGRESS)->value(), 1000);
          MainControl<QPushButton>(IDCANCEL)->click();
        });
      });
  EXPECT_EQ(textUnderBox, QStringLiteral("before the box"));
  // "block 1000" is overwritten by "before the box" in the same batch: two texts reach the line.
  EXPECT_EQ(nTextChanges, 2);
  EXPECT_EQ(nValueChanges, 1);
}

// The version report aligns its columns with tabs: "BOOT:\t\t", "UPDATER: \t", "MAIN:\t\t" all
// reach the second stop when stops are 8 average character widths apart (as the texts expect),
// while Qt's own 80-pixel stops would put UPDATER's column one stop before the others. Checked on
// the pixels of the box as shown: where each line's second column begins.
TEST_F(QtHost, BoxTextColumnsLineUpAtStopsOfEightAverageCharacters) {
  CScriptedHandler handler;
  std::vector<int> columns;
  qreal fStop = 0;
  RunWithScript([&] { m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
                [&] {
                  ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
                  handler.StartWorker([](DialogWindow& w) {
                    w.MessageBox("BOOT:\t\tB1.0         \nUPDATER: \tU1.0         \nMAIN:\t\t1.10 -> 1.12 ",
                                 VERSION_REPORT_CAPTION, MB_OK | MB_ICONINFORMATION);
                  });
                  ASSERT_TRUE(WaitOnGui([] { return ActiveBox() != nullptr && ActiveBox()->isVisible(); }));
                  OnGui([&] {
                    auto* pLabel = ActiveBox()->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                    ASSERT_NE(pLabel, nullptr);
                    fStop = TabStopDistance(pLabel->font());
                    const QImage image = pLabel->grab().toImage();
                    const QColor background = pLabel->palette().color(pLabel->backgroundRole());
                    auto ink = [&](int x, int y) {
                      const QColor c = image.pixelColor(x, y);
                      return std::abs(c.lightness() - background.lightness()) > 96;
                    };
                    // Bands of rows with ink: the three lines.
                    std::vector<std::pair<int, int>> bands;
                    for (int y = 0; y < image.height(); ++y) {
                      bool bInk = false;
                      for (int x = 0; x < image.width() && !bInk; ++x) bInk = ink(x, y);
                      if (!bInk) continue;
                      if (!bands.empty() && bands.back().second == y - 1)
                        bands.back().second = y;
                      else
                        bands.emplace_back(y, y);
                    }
                    ASSERT_EQ(bands.size(), 3u);
                    // In each band: the first ink after a gap of at least two average characters.
                    const int nGap = static_cast<int>(2 * fStop / TAB_STOP_CHARACTERS);
                    for (const auto& [top, bottom] : bands) {
                      int nLastInk = -1;
                      int nColumn = -1;
                      for (int x = 0; x < image.width() && nColumn < 0; ++x) {
                        bool bInk = false;
                        for (int y = top; y <= bottom && !bInk; ++y) bInk = ink(x, y);
                        if (!bInk) continue;
                        if (nLastInk >= 0 && x - nLastInk > nGap) nColumn = x;
                        nLastInk = x;
                      }
                      columns.push_back(nColumn);
                    }
                    ActiveBox()->button(QMessageBox::Ok)->click();
                  });
                  handler.Join();
                  OnGui([] { MainControl<QPushButton>(IDCANCEL)->click(); });
                });
  ASSERT_EQ(columns.size(), 3u);
  ASSERT_GT(columns[0], 0);
  EXPECT_NEAR(columns[1], columns[0], 1);
  EXPECT_NEAR(columns[2], columns[0], 1);
  // Two stops from the text's start (the first line's first ink is within a pixel or two of it).
  EXPECT_GT(fStop, 20.0);
}

TEST_F(QtHost, AListStartsWithNothingSelected) {
  CScriptedHandler handler;
  int nSelection = -2;
  handler.m_onInit = [&](DialogWindow& w) {
    w.ListAdd(IDC_MIDIIN, "a");
    w.ListAdd(IDC_MIDIIN, "b");
    nSelection = w.ListSelection(IDC_MIDIIN);
  };
  RunWithScript([&] { m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
                [&] {
                  ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
                  OnGui([] { MainControl<QPushButton>(IDCANCEL)->click(); });
                });
  EXPECT_EQ(nSelection, -1);
}

// Boxes of each kind from a worker: owned by the window, modal, with caption, icon and OK; the
// worker waits for the answer and the window's state between its calls keeps their order.
struct BoxCase {
  const char* szName;
  std::uint32_t nType;
  QMessageBox::Icon icon;
};

void PrintTo(const BoxCase& t, std::ostream* os) { *os << t.szName; }

class WorkerBox : public QtHost, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(WorkerBox, IsModalToTheWindowAndAnsweredInOrder) {
  const BoxCase& t = GetParam();
  CScriptedHandler handler;
  std::atomic<int> nAnswer{0};
  RunWithScript(
      [&] { m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
      [&] {
        ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
        handler.StartWorker([&](DialogWindow& w) {
          w.SetItemText(IDC_STATUS, "before");
          nAnswer = w.MessageBox(LoadString(IDS_TIMEOUT1), LoadString(IDS_ERROR), MB_OK | t.nType);
          w.SetItemText(IDC_STATUS, "after");
        });
        ASSERT_TRUE(WaitOnGui([] { return ActiveBox() != nullptr; }));
        OnGui([&] {
          QMessageBox* pBox = ActiveBox();
          EXPECT_EQ(pBox->text().toStdString(), LoadString(IDS_TIMEOUT1));
          EXPECT_EQ(pBox->windowTitle().toStdString(), LoadString(IDS_ERROR));
          EXPECT_EQ(pBox->icon(), t.icon);
          EXPECT_EQ(pBox->buttons().size(), 1);
          EXPECT_EQ(pBox->standardButtons(), QMessageBox::Ok);
          EXPECT_EQ(pBox->parentWidget(), OpenDialog(IDD_TARNUPDATOR_DIALOG));
          EXPECT_TRUE(pBox->isModal());
          EXPECT_EQ(MainControl<QLineEdit>(IDC_STATUS)->text(), QStringLiteral("before"));
        });
        EXPECT_EQ(nAnswer, 0);  // still waiting
        OnGui([] { ActiveBox()->button(QMessageBox::Ok)->click(); });
        handler.Join();
        // A text nobody waits for reaches the widget with the host's next drain.
        EXPECT_TRUE(WaitOnGui([] { return MainControl<QLineEdit>(IDC_STATUS)->text() == QStringLiteral("after"); }));
        OnGui([] { MainControl<QPushButton>(IDCANCEL)->click(); });
      });
  EXPECT_EQ(nAnswer, IDOK);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkerBox,
                         ::testing::Values(BoxCase{"Error", MB_ICONERROR, QMessageBox::Critical},
                                           BoxCase{"Warning", MB_ICONWARNING, QMessageBox::Warning},
                                           BoxCase{"Information", MB_ICONINFORMATION, QMessageBox::Information}),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST_F(QtHost, StartUpBoxComesBeforeTheWindowIsShown) {
  CScriptedHandler handler;
  bool bWindowShownDuringBox = true;
  handler.m_onInit = [&](DialogWindow& w) {
    w.MessageBox(LoadString(IDS_CLOSE_APPS), LoadString(IDS_APP_CAPTION), MB_OK | MB_ICONWARNING);
  };
  RunWithScript([&] { m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
                [&] {
                  ASSERT_TRUE(WaitOnGui([] { return ActiveBox() != nullptr; }));
                  OnGui([&] {
                    EXPECT_EQ(ActiveBox()->text().toStdString(), LoadString(IDS_CLOSE_APPS));
                    EXPECT_EQ(ActiveBox()->windowTitle().toStdString(), LoadString(IDS_APP_CAPTION));
                    bWindowShownDuringBox = OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr;
                    ActiveBox()->button(QMessageBox::Ok)->click();
                  });
                  ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
                  OnGui([] { MainControl<QPushButton>(IDCANCEL)->click(); });
                });
  EXPECT_FALSE(bWindowShownDuringBox);
}

TEST_F(QtHost, TitleAndIcon) {
  CScriptedHandler handler;
  handler.m_onInit = [](DialogWindow& w) {
    w.SetTitle(FormatText(INSTANCE_NAME_FORMAT, 3));
    w.SetIcon(IDR_MAINFRAME);
  };
  RunWithScript([&] { m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
                [&] {
                  ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
                  OnGui([] {
                    QDialog* pDlg = OpenDialog(IDD_TARNUPDATOR_DIALOG);
                    EXPECT_EQ(pDlg->windowTitle(), QStringLiteral("VEXO KTD-4 System v1.12 Updater (3)"));
                    const auto sizes = pDlg->windowIcon().availableSizes();
                    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
                    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
                    EXPECT_TRUE(sizes.contains(QSize(48, 48)));
                    MainControl<QPushButton>(IDCANCEL)->click();
                  });
                });
}

// The about entry lives in the context menu; choosing it is the system command, whose handler
// runs the about box modally, owned by the window.
TEST_F(QtHost, ContextMenuCarriesTheAboutEntryAndRunsTheAboutBox) {
  CScriptedHandler handler;
  CScriptedHandler about;
  about.m_takenCommands.clear();  // the about box leaves OK to the host: it ends the dialog
  about.m_onInit = [](DialogWindow& w) { w.SetItemText(IDC_ABOUT_TITLE, ABOUT_TITLE_TEXT); };
  handler.m_onInit = [](DialogWindow& w) { w.AppendSystemMenu(IDM_ABOUTBOX, LoadString(IDS_ABOUTBOX)); };
  int nAboutResult = 0;
  handler.m_onSysCommand = [&](std::uint32_t nId) {
    if (nId != IDM_ABOUTBOX) return false;
    nAboutResult = handler.m_pWindow->RunModal(IDD_ABOUTBOX, about);
    return true;
  };
  RunWithScript(
      [&] { m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
      [&] {
        ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
        OnGui([] {
          QDialog* pDlg = OpenDialog(IDD_TARNUPDATOR_DIALOG);
          const QPoint pos(5, 5);
          QCoreApplication::postEvent(pDlg,
                                      new QContextMenuEvent(QContextMenuEvent::Mouse, pos, pDlg->mapToGlobal(pos)));
        });
        ASSERT_TRUE(WaitOnGui([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
        OnGui([] {
          auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          QAction* pEntry = nullptr;
          for (QAction* pAction : pMenu->actions()) {
            if (!pAction->isSeparator()) pEntry = pAction;
          }
          ASSERT_NE(pEntry, nullptr);
          EXPECT_EQ(pEntry->text().toStdString(), LoadString(IDS_ABOUTBOX));
          pMenu->setActiveAction(pEntry);
          PressKey(pMenu, Qt::Key_Return);
        });
        ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_ABOUTBOX) != nullptr; }));
        OnGui([] {
          QDialog* pAbout = OpenDialog(IDD_ABOUTBOX);
          EXPECT_EQ(pAbout->windowTitle(), QStringLiteral("About VEXO KTD-4 Firmware Updater"));
          EXPECT_EQ(pAbout->parentWidget(), OpenDialog(IDD_TARNUPDATOR_DIALOG));
          auto* pTitle = pAbout->findChild<QLineEdit*>(ControlObjectName(IDC_ABOUT_TITLE, 0));
          EXPECT_EQ(pTitle->text().toStdString(), ABOUT_TITLE_TEXT);
          EXPECT_TRUE(pTitle->isReadOnly());
          PressKey(pAbout, Qt::Key_Return);  // OK is the default button
        });
        ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_ABOUTBOX) == nullptr; }));
        OnGui([] { MainControl<QPushButton>(IDCANCEL)->click(); });
      });
  EXPECT_EQ(handler.SysCommands(), (std::vector<std::uint32_t>{IDM_ABOUTBOX}));
  EXPECT_EQ(nAboutResult, IDOK);
  EXPECT_EQ(about.Commands(), (std::vector<int>{IDOK}));
  EXPECT_EQ(about.m_nDestroyed, 1);
}

// From the keyboard alone: the keys that open the window's menu, whatever control has the focus.
// The menu holds the window's own Close, then a separator, then the about entry, and its
// mnemonic (A) runs the about box.
class SystemMenuKey : public QtHost, public ::testing::WithParamInterface<QKeySequence> {};

TEST_P(SystemMenuKey, OpensTheWindowMenuWhoseAboutEntryRunsTheAboutBox) {
  const QKeyCombination keys = GetParam()[0];
  CScriptedHandler handler;
  CScriptedHandler about;
  about.m_takenCommands.clear();
  handler.m_onInit = [](DialogWindow& w) { w.AppendSystemMenu(IDM_ABOUTBOX, LoadString(IDS_ABOUTBOX)); };
  handler.m_onSysCommand = [&](std::uint32_t nId) {
    if (nId != IDM_ABOUTBOX) return false;
    handler.m_pWindow->RunModal(IDD_ABOUTBOX, about);
    return true;
  };
  std::vector<std::string> entries;
  RunWithScript(
      [&] { m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
      [&] {
        // Exit ends the window (and whatever menu or box is still open) also after a failed step.
        const auto steps = [&] {
          for (const int nFocus : {IDC_STATUS, IDCANCEL}) {
            ASSERT_TRUE(WaitOnGui([] {
              QDialog* pDlg = OpenDialog(IDD_TARNUPDATOR_DIALOG);
              return pDlg != nullptr && QApplication::activeWindow() == pDlg;
            }));
            // The key opens a menu whose loop runs inside the key's handling: sent from a posted call.
            OnGui([&] {
              QWidget* pFocus = MainControl<QWidget>(nFocus);
              pFocus->setFocus();
              QMetaObject::invokeMethod(
                  &TestApp(), [pFocus, keys] { QTest::keyClick(pFocus, keys.key(), keys.keyboardModifiers()); },
                  Qt::QueuedConnection);
            });
            ASSERT_TRUE(WaitOnGui([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }))
                << nFocus;
            OnGui([&] {
              auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
              entries.clear();
              for (QAction* pAction : pMenu->actions())
                entries.push_back(pAction->isSeparator() ? "-" : pAction->text().toStdString());
              QMetaObject::invokeMethod(
                  &TestApp(), [pMenu] { QTest::keyClick(pMenu, Qt::Key_A); }, Qt::QueuedConnection);
            });
            ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_ABOUTBOX) != nullptr; })) << nFocus;
            OnGui([] { PressKey(OpenDialog(IDD_ABOUTBOX), Qt::Key_Return); });
            ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_ABOUTBOX) == nullptr; }));
          }
        };
        steps();
        OnGui([] { MainControl<QPushButton>(IDCANCEL)->click(); });
      });
  EXPECT_EQ(entries, (std::vector<std::string>{SYSTEM_MENU_CLOSE_TEXT, "-", LoadString(IDS_ABOUTBOX)}));
  EXPECT_EQ(handler.SysCommands(), (std::vector<std::uint32_t>{IDM_ABOUTBOX, IDM_ABOUTBOX}));
  EXPECT_EQ(about.m_nDestroyed, 2);
}

INSTANTIATE_TEST_SUITE_P(Keys, SystemMenuKey, ::testing::ValuesIn(SystemMenuKeys()), [](const auto& info) {
  std::string name = info.param.toString(QKeySequence::PortableText).toStdString();
  std::erase(name, '+');
  return name;
});

// The menu's Close is the system menu's Close: it ends the dialog like Exit.
TEST_F(QtHost, WindowMenuCloseEndsTheDialog) {
  CScriptedHandler handler;
  int nResult = 0;
  RunWithScript(
      [&] { nResult = m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
      [&] {
        ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
        OnGui([] {
          QDialog* pDlg = OpenDialog(IDD_TARNUPDATOR_DIALOG);
          QCoreApplication::postEvent(
              pDlg, new QContextMenuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), pDlg->mapToGlobal(QPoint(5, 5))));
        });
        ASSERT_TRUE(WaitOnGui([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
        OnGui([] { QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_C); });
      });
  EXPECT_EQ(handler.SysCommands(), (std::vector<std::uint32_t>{SC_CLOSE}));
  EXPECT_EQ(handler.Commands(), (std::vector<int>{IDCANCEL}));
  EXPECT_EQ(nResult, IDCANCEL);
}

// Closing while a worker waits in a box, and while it floods the window with calls: the box
// returns IDCANCEL, every later call is ignored (queries answer -1), nothing blocks, and the
// handler joins its worker after the dialog has ended. Several rounds with the close landing at
// different points of the worker's calls.
TEST_F(QtHost, ClosingDuringAnOperationReleasesTheWorker) {
  for (int nRound = 0; nRound < 8; ++nRound) {
    SCOPED_TRACE(nRound);
    std::atomic<int> nBoxAnswer{0};
    std::atomic<int> nLateCount{0};
    std::atomic<int> nLateBox{0};
    std::atomic<bool> bBoxShown{false};
    {
      CScriptedHandler handler;
      RunWithScript([&] { m_host.DoModal(IDD_TARNUPDATOR_DIALOG, handler); },
                    [&] {
                      ASSERT_TRUE(WaitOnGui([] { return OpenDialog(IDD_TARNUPDATOR_DIALOG) != nullptr; }));
                      handler.StartWorker([&, nRound](DialogWindow& w) {
                        for (int i = 0; i < 50 * nRound; ++i) {
                          w.SetProgressPos(i);
                          w.SetItemText(IDC_STATUS, std::to_string(i));
                          if (i % 10 == 0) w.ListCount(IDC_MIDIIN);
                        }
                        bBoxShown = true;
                        nBoxAnswer = w.MessageBox(LoadString(IDS_TIMEOUT3), LoadString(IDS_ERROR),
                                                  MB_OK | MB_ICONERROR);
                        // Right after the cancelled box the window may still be ending: anything goes but
                        // blocking. Once OnDestroy has run, every call is ignored.
                        for (int i = 0; i < 100; ++i) {
                          w.SetItemText(IDC_STATUS, "late");
                          w.ListCount(IDC_MIDIIN);
                        }
                        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                        while (handler.m_nDestroyed == 0 && std::chrono::steady_clock::now() < deadline) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        w.SetItemText(IDC_STATUS, "gone");
                        nLateCount = w.ListCount(IDC_MIDIIN);
                        nLateBox = w.MessageBox("late", LoadString(IDS_ERROR), MB_OK | MB_ICONERROR);
                      });
                      if (nRound % 2 == 0) {
                        ASSERT_TRUE(WaitOnGui([] { return ActiveBox() != nullptr; }));
                      }
                      OnGui([] { OpenDialog(IDD_TARNUPDATOR_DIALOG)->close(); });
                    });
      EXPECT_EQ(handler.m_nDestroyed, 1);
    }  // joins the worker
    EXPECT_TRUE(bBoxShown);
    EXPECT_EQ(nBoxAnswer, IDCANCEL);
    EXPECT_EQ(nLateCount, -1);
    EXPECT_EQ(nLateBox, IDCANCEL);
  }
}

TEST_F(QtHost, BoxWithoutOwnerBeforeAnyWindow) {
  int nAnswer = 0;
  RunWithScript(
      [&] { nAnswer = m_host.MessageBox(FormatText(REFUSAL_FORMAT, 20), REFUSAL_CAPTION, MB_OK | MB_ICONWARNING); },
      [&] {
        ASSERT_TRUE(WaitOnGui([] { return ActiveBox() != nullptr; }));
        OnGui([] {
          EXPECT_EQ(ActiveBox()->text(),
                    QStringLiteral("It is forbidden to launch more than 20 instance of this application."));
          EXPECT_EQ(ActiveBox()->windowTitle().toStdString(), REFUSAL_CAPTION);
          EXPECT_EQ(ActiveBox()->parentWidget(), nullptr);
          ActiveBox()->button(QMessageBox::Ok)->click();
        });
      });
  EXPECT_EQ(nAnswer, IDOK);
}

}  // namespace
