// The robot: acts on the Updater window as a user would, from a file of steps (the language of
// RobotSteps.h, shared with the Windows robot), and prints what the window shows as it goes. It
// is a Qt generic plugin, so the program itself stays unchanged: a script loads it with
// QT_PLUGIN_PATH=<dir> QT_QPA_GENERIC_PLUGINS=updater-robot:<step file>.
// A file without steps only watches: the user acts, the robot prints what the window shows.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGenericPlugin>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "tools/robot/RobotSteps.h"

namespace {

constexpr int TICK_MS = 50;
constexpr qint64 PRINT_SPACING_MS = 400;  // a running count is printed at most this often

QString Normalise(const QString& text) { return QString::fromStdString(NormaliseLineEnds(text.toStdString())); }

// Seconds since the robot started, printed before each line when UPDATER_ROBOT_CLOCK is set
// (benchmarks time the window's steps by it). UPDATER_ROBOT_CLOCK=cpu adds the CPU time the whole
// process (every thread, the robot's own ticks included) has used so far.
const QElapsedTimer& RobotClock() {
  static const QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return clock;
}

// One line per printed item; a text of several lines goes on indented follow-up lines.
void Say(const QString& label, const QString& text) {
  static const bool bClock = qEnvironmentVariableIsSet("UPDATER_ROBOT_CLOCK");
  static const bool bCpu = qEnvironmentVariable("UPDATER_ROBOT_CLOCK") == QLatin1String("cpu");
  const double fSeconds = static_cast<double>(RobotClock().nsecsElapsed()) / 1e9;
  if (bCpu) {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::printf("[%10.3f cpu %10.6f] ", fSeconds,
                static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9);
  } else if (bClock) {
    std::printf("[%10.3f] ", fSeconds);
  }
  std::printf("%s\n", RobotLine(label.toStdString(), text.toStdString()).c_str());
  std::fflush(stdout);
}

QString TextOf(const QWidget* pWidget) {
  if (auto* p = qobject_cast<const QLineEdit*>(pWidget)) return p->text();
  if (auto* p = qobject_cast<const QPlainTextEdit*>(pWidget)) return p->toPlainText();
  if (auto* p = qobject_cast<const QAbstractButton*>(pWidget)) return p->text();
  if (auto* p = qobject_cast<const QLabel*>(pWidget)) return p->text();
  return {};
}

class CUpdaterRobot final : public QObject {
 public:
  CUpdaterRobot(std::vector<RobotStep> steps, QString failShot)
      : m_steps(std::move(steps)), m_failShot(std::move(failShot)) {
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    m_timer.start(TICK_MS);
    m_stepClock.start();
  }

 private:
  struct Watched {
    QString label;
    QString printed;
    QElapsedTimer lastPrint;
  };

  QWidget* MainWindow() const {
    for (QWidget* p : QApplication::topLevelWidgets())
      if (p->objectName() == QLatin1String("dialog103") && p->isVisible()) return p;
    return nullptr;
  }

  QWidget* Control(int nId) const {
    QWidget* pMain = MainWindow();
    return pMain == nullptr ? nullptr : pMain->findChild<QWidget*>(QStringLiteral("control%1").arg(nId));
  }

  static QMessageBox* OpenBox() {
    QMessageBox* pFound = nullptr;
    for (QWidget* p : QApplication::topLevelWidgets())
      if (auto* pBox = qobject_cast<QMessageBox*>(p); pBox != nullptr && pBox->isVisible()) pFound = pBox;
    return pFound;
  }

  void Tick() {
    if (m_bInTick) return;
    m_bInTick = true;
    Watch(false);
    if (m_nStep < m_steps.size()) {
      const RobotStep& step = m_steps[m_nStep];
      if (Perform(step)) {
        ++m_nStep;
        m_stepClock.restart();
        if (m_nStep == m_steps.size()) Say(QStringLiteral("robot"), QStringLiteral("done"));
      } else if (m_stepClock.elapsed() > m_nTimeoutMs) {
        Fail(step, QStringLiteral("not done within %1 s").arg(m_nTimeoutMs / 1000));
      }
    }
    m_bInTick = false;
  }

  // Prints the main window's changes and each box that opens.
  void Watch(bool bForce) {
    if (QWidget* pMain = MainWindow()) {
      WatchText(QStringLiteral("window"), pMain->windowTitle(), bForce);
      for (const char* szLabel : {"device", "region", "status"})
        if (QWidget* p = Control(RobotControlId(szLabel))) WatchText(QString::fromLatin1(szLabel), TextOf(p), bForce);
    }
    QMessageBox* pBox = OpenBox();
    if (pBox != m_pSeenBox) {
      m_pSeenBox = pBox;
      if (pBox != nullptr) {
        Watch(true);  // what the window showed before the box came
        Say(QStringLiteral("box \"%1\"").arg(pBox->windowTitle()), pBox->text());
      }
    }
  }

  void WatchText(const QString& label, const QString& text, bool bForce) {
    Watched& w = m_watched[label];
    if (w.label.isEmpty()) w.label = label;
    if (text == w.printed) return;
    // A count that moves on (only its digits change) is printed now and then, every other change at once.
    static const QRegularExpression digits(QStringLiteral("[0-9]"));
    const auto digitless = [](QString t) { return t.remove(digits); };
    if (!bForce && w.lastPrint.isValid() && w.lastPrint.elapsed() < PRINT_SPACING_MS &&
        digitless(text) == digitless(w.printed))
      return;
    w.printed = text;
    w.lastPrint.start();
    Say(label, text);
  }

  // One attempt at a step: true when it is done.
  bool Perform(const RobotStep& step) {
    const QString v = QString::fromStdString(step.verb);
    const QString arg = QString::fromStdString(step.arg);
    const QString text = QString::fromStdString(step.text);
    if (v == QLatin1String("timeout")) {
      m_nTimeoutMs = arg.toInt() * 1000;
      return true;
    }
    QMessageBox* pBox = OpenBox();
    if (v == QLatin1String("wait-box")) {
      return pBox != nullptr && pBox->windowTitle() == arg &&
             (text.isEmpty() || Normalise(pBox->text()).contains(text));
    }
    if (v == QLatin1String("enter") || v == QLatin1String("ok")) {
      if (pBox == nullptr) return false;
      Say(QStringLiteral("robot"),
          QStringLiteral("%1 on \"%2\"").arg(v == QLatin1String("ok") ? "OK" : "Enter", pBox->windowTitle()));
      if (v == QLatin1String("ok")) {
        QAbstractButton* pOk = pBox->button(QMessageBox::Ok);
        if (pOk == nullptr) Fail(step, QStringLiteral("the box has no OK button"));
        QMetaObject::invokeMethod(pOk, &QAbstractButton::click, Qt::QueuedConnection);
      } else {
        QWidget* pTarget = pBox->focusWidget() != nullptr ? pBox->focusWidget() : pBox;
        QCoreApplication::postEvent(pTarget, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        QCoreApplication::postEvent(pTarget, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
      }
      m_pSeenBox = nullptr;  // a box that opens next at the same address is a new box
      return true;
    }
    if (v == QLatin1String("wait-file")) return QFile::exists(arg);
    if (v == QLatin1String("shot")) {
      QWidget* pTarget = pBox != nullptr ? static_cast<QWidget*>(pBox) : MainWindow();
      if (pTarget == nullptr) return false;
      if (!pTarget->grab().save(arg)) Fail(step, QStringLiteral("cannot save %1").arg(arg));
      Say(QStringLiteral("robot"), QStringLiteral("image of \"%1\" in %2").arg(pTarget->windowTitle(), arg));
      return true;
    }
    // The remaining steps read the main window; a box open meanwhile is not what the script expects.
    if (pBox != nullptr) Fail(step, QStringLiteral("a box is open: \"%1\"").arg(pBox->windowTitle()));
    if (v == QLatin1String("title")) {
      const QWidget* pMain = MainWindow();
      return pMain != nullptr && pMain->windowTitle() == text;
    }
    bool bNumber = false;
    const int nId = arg.toInt(&bNumber);
    if (!bNumber) Fail(step, QStringLiteral("a control number is needed"));
    QWidget* pControl = Control(nId);
    if (pControl == nullptr) return false;
    if (v == QLatin1String("wait-text")) {
      if (!Normalise(TextOf(pControl)).contains(text)) return false;
      Watch(true);
      return true;
    }
    if (v == QLatin1String("wait-enabled")) return pControl->isEnabled();
    if (v == QLatin1String("wait-disabled")) return !pControl->isEnabled();
    if (v == QLatin1String("print")) {
      Say(QStringLiteral("control %1").arg(nId), TextOf(pControl));
      return true;
    }
    if (v == QLatin1String("click")) {
      auto* pButton = qobject_cast<QAbstractButton*>(pControl);
      if (pButton == nullptr) Fail(step, QStringLiteral("control %1 is not a button").arg(nId));
      if (!pButton->isEnabled() || !pButton->isVisible()) return false;
      Say(QStringLiteral("robot"), QStringLiteral("click \"%1\"").arg(pButton->text()));
      // Queued: what the click starts (boxes, pauses) runs from the event loop, not inside this step.
      QMetaObject::invokeMethod(pButton, &QAbstractButton::click, Qt::QueuedConnection);
      return true;
    }
    Fail(step, QStringLiteral("unknown step"));
    return false;
  }

  [[noreturn]] void Fail(const RobotStep& step, const QString& why) {
    Watch(true);
    Say(QStringLiteral("robot"), QStringLiteral("FAILED at line %1 (%2 %3): %4")
                                     .arg(step.nLine)
                                     .arg(QString::fromStdString(step.verb), QString::fromStdString(step.arg), why));
    QWidget* pTarget = OpenBox();
    if (pTarget == nullptr) pTarget = MainWindow();
    if (!m_failShot.isEmpty() && pTarget != nullptr) pTarget->grab().save(m_failShot);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(3);
  }

  std::vector<RobotStep> m_steps;
  QString m_failShot;
  std::size_t m_nStep = 0;
  int m_nTimeoutMs = 60'000;
  QTimer m_timer;
  QElapsedTimer m_stepClock;
  bool m_bInTick = false;
  QMessageBox* m_pSeenBox = nullptr;  // compared only, never used to reach the box
  std::map<QString, Watched> m_watched;
};

}  // namespace

class CUpdaterRobotPlugin final : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "robot.json")

 public:
  QObject* create(const QString& key, const QString& stepFile) override {
    if (key != QLatin1String("updater-robot")) return nullptr;
    std::string why;
    std::vector<RobotStep> steps;
    if (!ReadRobotSteps(stepFile.toStdString(), steps, &why)) {
      Say(QStringLiteral("robot"), QStringLiteral("FAILED: %1").arg(QString::fromStdString(why)));
      std::_Exit(3);
    }
    RobotClock();
    // The application keeps the objects its generic plugins create and deletes them when it ends.
    return new CUpdaterRobot(std::move(steps), qEnvironmentVariable("UPDATER_ROBOT_FAIL_SHOT"));
  }
};

#include "RobotPlugin.moc"
