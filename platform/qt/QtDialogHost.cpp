#include "platform/qt/QtDialogHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <algorithm>

#include "platform/qt/DialogUnits.h"
#include "platform/qt/ProgramIcon.h"
#include "platform/qt/QtDialogWindow.h"
#include "platform/qt/TabbedText.h"
#include "res/ControlNames.h"
#include "res/DialogTemplates.h"
#include "res/Resource.h"

namespace {

constexpr std::uint32_t WS_BORDER = 0x00800000;
constexpr int ICON_PIXELS = 32;  // an icon control shows the icon at its standard size

QString ToQt(const std::string& text) {
  // Texts use \r\n for a line break; Qt wants \n.
  return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QMessageBox::Icon BoxIcon(std::uint32_t nType) {
  switch (nType & MB_ICONMASK) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    case 0x20:  // question
      return QMessageBox::Question;
    default:
      return QMessageBox::NoIcon;
  }
}

// Runs a message box modally with its text shown as it is (no rich-text guessing), tabs at the
// stops the texts were written for.
void ExecBox(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  UseTabStops(box);
  box.exec();
}

}  // namespace

bool IsGuiThread() {
  const QCoreApplication* pApp = QCoreApplication::instance();
  return pApp != nullptr && QThread::currentThread() == pApp->thread();
}

const QStringList& DialogFontFallbacks() {
  static const QStringList faces{QStringLiteral("IPAPGothic"),       QStringLiteral("IPAGothic"),
                                 QStringLiteral("VL PGothic"),       QStringLiteral("TakaoPGothic"),
                                 QStringLiteral("Noto Sans CJK JP"), QStringLiteral("DejaVu Sans")};
  return faces;
}

QFont DialogFont(const char* szFace, int nPointSize) {
  QFont font;
  QStringList faces{QString::fromUtf8(szFace)};
  faces += DialogFontFallbacks();
  font.setFamilies(faces);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(nPointSize);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

const QList<QKeySequence>& SystemMenuKeys() {
  static const QList<QKeySequence> keys{QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::ALT | Qt::Key_Space)};
  return keys;
}

QString DialogObjectName(int nTemplateId) { return QStringLiteral("dialog%1").arg(nTemplateId); }

QString ControlObjectName(int nId, int nIndex) {
  return nId < 0 ? QStringLiteral("static%1").arg(nIndex) : QStringLiteral("control%1").arg(nId);
}

// ---- CQtDialogHost --------------------------------------------------------------------------

CQtDialogHost::CQtDialogHost() : m_pContext(std::make_unique<QObject>()) {}

CQtDialogHost::~CQtDialogHost() = default;

CQtDialogWindow& CQtDialogHost::NewWindow(const DialogTemplate& tmpl, QWidget* pOwner) {
  auto pWindow = std::make_unique<CQtDialogWindow>(*this, tmpl, pOwner);
  std::lock_guard lock(m_mutex);
  m_windows.push_back(std::move(pWindow));
  return *m_windows.back();
}

void CQtDialogHost::RunOnGuiThread(const std::function<void()>& fn) {
  if (IsGuiThread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(m_pContext.get(), fn, Qt::BlockingQueuedConnection);
}

int CQtDialogHost::DoModal(int nTemplateId, DialogHandler& handler) {
  const DialogTemplate* pTemplate = FindDialogTemplate(nTemplateId);
  if (pTemplate == nullptr) return -1;
  int nResult = -1;
  RunOnGuiThread([&] { nResult = NewWindow(*pTemplate, nullptr).Run(handler); });
  return nResult;
}

int CQtDialogHost::MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) {
  RunOnGuiThread([&] {
    QMessageBox box(BoxIcon(nType), ToQt(caption), ToQt(text), QMessageBox::Ok);
    ExecBox(box);
  });
  return IDOK;
}

// ---- CQtDialog ------------------------------------------------------------------------------

CQtDialog::CQtDialog(CQtDialogWindow& window, QWidget* pOwner)
    : QDialog(pOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_window(window) {}

// Escape: the IDCANCEL command, as a dialog sends it.
void CQtDialog::reject() { m_window.Command(IDCANCEL); }

// The close box is the system menu's Close.
void CQtDialog::closeEvent(QCloseEvent* pEvent) {
  pEvent->ignore();
  m_window.SysCommand(SC_CLOSE, 0);
}

// ---- CQtDialogWindow ------------------------------------------------------------------------

CQtDialogWindow::CQtDialogWindow(CQtDialogHost& host, const DialogTemplate& tmpl, QWidget* pOwner)
    : m_host(host),
      m_nTemplateId(tmpl.nId),
      m_pContext(std::make_unique<QObject>()),
      m_pDrainTimer(new QTimer(m_pContext.get())),
      m_calls([this](CCallQueue::Wake wake) { Wake(wake); }),
      m_pDialog(std::make_unique<CQtDialog>(*this, pOwner)) {
  m_pDrainTimer->setSingleShot(true);
  m_pDrainTimer->setTimerType(Qt::PreciseTimer);
  QObject::connect(m_pDrainTimer, &QTimer::timeout, m_pContext.get(), [this] { RunCalls(); });
  BuildControls(tmpl);
}

CQtDialogWindow::~CQtDialogWindow() = default;

void CQtDialogWindow::BuildControls(const DialogTemplate& tmpl) {
  CQtDialog& dlg = *m_pDialog;
  dlg.setObjectName(DialogObjectName(tmpl.nId));
  dlg.setWindowTitle(QString::fromUtf8(tmpl.szCaption));
  dlg.setFont(DialogFont(tmpl.szFont, tmpl.nPointSize));
  const DialogBaseUnits base = BaseUnitsOf(dlg.font());
  dlg.setFixedSize(base.X(tmpl.cx), base.Y(tmpl.cy));
  dlg.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&dlg, &QWidget::customContextMenuRequested, &dlg,
                   [this](const QPoint& pos) { ShowSystemMenu(pos); });
  // From the keyboard the menu opens at the top left of the window, as a system menu does.
  for (const QKeySequence& keys : SystemMenuKeys()) {
    auto* pShortcut = new QShortcut(keys, &dlg);
    QObject::connect(pShortcut, &QShortcut::activated, &dlg, [this] { ShowSystemMenu(QPoint(0, 0)); });
  }

  // Read-only edits show the dialog's face colour, as they do on the platform the templates come from.
  QPalette readOnly = dlg.palette();
  readOnly.setColor(QPalette::Base, readOnly.color(QPalette::Window));

  QWidget* pPrevTab = nullptr;
  QWidget* pFirstTab = nullptr;
  int nIndex = 0;
  for (const DialogControl& c : tmpl.controls) {
    const QRect rect(base.X(c.x), base.Y(c.y), base.X(c.cx), base.Y(c.cy));
    const QString text = ToQt(c.szText);
    QWidget* pWidget = nullptr;
    switch (c.kind) {
      case ControlKind::PushButton: {
        auto* pButton = new QPushButton(text, &dlg);
        // Enter always sends IDOK, the default button, whichever button has the focus (and nothing
        // while IDOK is disabled): with Qt's auto-default a focused Exit would take Enter instead.
        pButton->setAutoDefault(false);
        pButton->setDefault(c.nId == IDOK);
        const int nId = c.nId;
        QObject::connect(pButton, &QPushButton::clicked, &dlg, [this, nId] { Command(nId); });
        pButton->setGeometry(rect);
        pWidget = pButton;
        break;
      }
      case ControlKind::ComboBox: {
        // The template's height is the extent of the dropped-down list; the closed box is one line.
        auto* pCombo = new QComboBox(&dlg);
        pCombo->setGeometry(rect.x(), rect.y(), rect.width(), pCombo->sizeHint().height());
        pCombo->setMaxVisibleItems(std::max(1, rect.height() / std::max(1, pCombo->fontMetrics().height())));
        pWidget = pCombo;
        break;
      }
      case ControlKind::ProgressBar: {
        auto* pBar = new QProgressBar(&dlg);
        pBar->setTextVisible(false);
        pBar->setRange(0, 100);
        pBar->setValue(0);
        pBar->setGeometry(rect);
        pWidget = pBar;
        break;
      }
      case ControlKind::Edit: {
        if ((c.nStyle & ES_MULTILINE) != 0) {
          auto* pEdit = new QPlainTextEdit(text, &dlg);
          pEdit->setReadOnly((c.nStyle & ES_READONLY) != 0);
          pEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
          pEdit->setFrameShape(QFrame::NoFrame);
          pEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
          pEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
          pEdit->document()->setDocumentMargin(1);
          pEdit->setPalette(readOnly);
          pWidget = pEdit;
        } else {
          auto* pEdit = new QLineEdit(text, &dlg);
          pEdit->setReadOnly((c.nStyle & ES_READONLY) != 0);
          pEdit->setFrame((c.nStyle & WS_BORDER) != 0);
          pEdit->setPalette(readOnly);
          pWidget = pEdit;
        }
        pWidget->setGeometry(rect);
        break;
      }
      case ControlKind::StaticText: {
        auto* pLabel = new QLabel(text, &dlg);
        pLabel->setTextFormat(Qt::PlainText);
        pLabel->setGeometry(rect);
        pWidget = pLabel;
        break;
      }
      case ControlKind::StaticIcon: {
        // An icon control takes the icon's own size at its template position.
        auto* pLabel = new QLabel(&dlg);
        if (QString::fromUtf8(c.szText).toInt() == IDR_MAINFRAME) pLabel->setPixmap(MakeProgramPixmap(ICON_PIXELS));
        pLabel->setGeometry(rect.x(), rect.y(), ICON_PIXELS, ICON_PIXELS);
        pWidget = pLabel;
        break;
      }
      case ControlKind::StaticImage: {
        auto* pLabel = new QLabel(&dlg);  // no image named: shows nothing
        pLabel->setGeometry(rect);
        pWidget = pLabel;
        break;
      }
    }
    pWidget->setObjectName(ControlObjectName(c.nId, nIndex));
    // A control without a text of its own is named for screen readers; what it shows is its value.
    if (const char* szName = ControlNameOf(tmpl.nId, c.nId); *szName != '\0')
      pWidget->setAccessibleName(QString::fromUtf8(szName));
    pWidget->setProperty("controlId", c.nId);
    pWidget->setVisible((c.nStyle & WS_VISIBLE) != 0);
    pWidget->setEnabled((c.nStyle & WS_DISABLED) == 0);
    if ((c.nStyle & WS_TABSTOP) != 0) {
      pWidget->setFocusPolicy(Qt::StrongFocus);
      if (pPrevTab != nullptr) QWidget::setTabOrder(pPrevTab, pWidget);
      if (pFirstTab == nullptr && pWidget->isVisibleTo(&dlg)) pFirstTab = pWidget;
      pPrevTab = pWidget;
    } else {
      pWidget->setFocusPolicy(Qt::NoFocus);
    }
    if (c.nId >= 0) m_controls.emplace(c.nId, pWidget);
    ++nIndex;
  }
  if (pFirstTab != nullptr) pFirstTab->setFocus();
}

int CQtDialogWindow::Run(DialogHandler& handler) {
  m_pHandler = &handler;
  handler.OnInitDialog(*this);
  int nResult = IDCANCEL;
  if (IsState(State::Open)) nResult = m_pDialog->exec();
  {
    std::lock_guard lock(m_mutex);
    if (m_state == State::Open) m_state = State::Ending;
  }
  handler.OnDestroy();
  MarkDestroyed();
  m_controls.clear();
  m_pDialog.reset();
  m_pContext.reset();  // drops wake-ups still posted for this window, and the drain timer
  m_pDrainTimer = nullptr;
  return nResult;
}

void CQtDialogWindow::Command(int nId) {
  if (!IsState(State::Open)) return;
  const bool bHandled = m_pHandler != nullptr && m_pHandler->OnCommand(nId);
  if (!bHandled && (nId == IDOK || nId == IDCANCEL)) EndDialog(nId);
}

void CQtDialogWindow::SysCommand(std::uint32_t nId, std::intptr_t lParam) {
  if (!IsState(State::Open)) return;
  if (m_pHandler != nullptr && m_pHandler->OnSysCommand(nId, lParam)) return;
  if ((nId & 0xFFF0) == SC_CLOSE) Command(IDCANCEL);
}

void CQtDialogWindow::EndDialog(int nResult) {
  {
    std::lock_guard lock(m_mutex);
    if (m_state != State::Open) return;
    m_state = State::Ending;
  }
  // Boxes and nested dialogs run their own loops inside ours: end them first, innermost first,
  // so that our modal run can return. Their callers get IDCANCEL.
  for (auto it = m_modals.rbegin(); it != m_modals.rend(); ++it) {
    if (*it) (*it)->done(QDialog::Rejected);
  }
  if (m_pSystemMenu) m_pSystemMenu->close();
  m_pDialog->done(nResult);
}

bool CQtDialogWindow::IsState(State state) {
  std::lock_guard lock(m_mutex);
  return m_state == state;
}

// ---- calls from any thread ------------------------------------------------------------------

// Called with the queue's lock held, which MarkDestroyed's Close takes too: the context is not
// dropped between the queue's check and the post.
void CQtDialogWindow::Wake(CCallQueue::Wake wake) {
  if (wake == CCallQueue::Wake::Now)
    QMetaObject::invokeMethod(
        m_pContext.get(), [this] { RunCalls(); }, Qt::QueuedConnection);
  else
    QMetaObject::invokeMethod(
        m_pContext.get(), [this] { ScheduleCalls(); }, Qt::QueuedConnection);
}

void CQtDialogWindow::RunCalls() {
  m_pDrainTimer->stop();
  m_calls.Run();
}

void CQtDialogWindow::ScheduleCalls() {
  const std::chrono::milliseconds rest = m_calls.DueIn();
  if (rest.count() == 0)
    RunCalls();
  else if (!m_pDrainTimer->isActive())
    m_pDrainTimer->start(rest);
}

void CQtDialogWindow::MarkDestroyed() {
  {
    std::lock_guard lock(m_mutex);
    m_state = State::Destroyed;
  }
  m_calls.Close();  // releases the waiters; touches no widget
}

template <typename W>
W* CQtDialogWindow::Control(int nId) const {
  auto it = m_controls.find(nId);
  return it == m_controls.end() ? nullptr : qobject_cast<W*>(it->second);
}

// ---- DialogWindow ---------------------------------------------------------------------------

void CQtDialogWindow::SetItemText(int nId, const std::string& text) {
  m_calls.Post(
      [this, nId, text] {
        const QString value = ToQt(text);
        if (auto* p = Control<QLineEdit>(nId)) {
          p->setText(value);
          p->setCursorPosition(0);
        } else if (auto* p = Control<QPlainTextEdit>(nId)) {
          p->setPlainText(value);
        } else if (auto* p = Control<QAbstractButton>(nId)) {
          p->setText(value);
        } else if (auto* p = Control<QLabel>(nId)) {
          p->setText(value);
        }
      },
      CallKeyOfItemText(nId));
}

void CQtDialogWindow::EnableItem(int nId, bool bEnable) {
  m_calls.Post([this, nId, bEnable] {
    auto it = m_controls.find(nId);
    if (it != m_controls.end()) it->second->setEnabled(bEnable);
  });
}

void CQtDialogWindow::SetProgressRange(int nLower, int nUpper) {
  m_calls.Post([this, nLower, nUpper] {
    if (auto* p = Control<QProgressBar>(IDC_PROGRESS)) p->setRange(nLower, nUpper);
  });
}

void CQtDialogWindow::SetProgressPos(int nPos) {
  m_calls.Post(
      [this, nPos] {
        // A position outside the range is held at its nearer end, as the platform's bar does.
        if (auto* p = Control<QProgressBar>(IDC_PROGRESS)) p->setValue(std::clamp(nPos, p->minimum(), p->maximum()));
      },
      CALL_KEY_PROGRESS_POS);
}

void CQtDialogWindow::ListReset(int nId) {
  m_calls.Post([this, nId] {
    if (auto* p = Control<QComboBox>(nId)) p->clear();
  });
}

void CQtDialogWindow::ListAdd(int nId, const std::string& text) {
  m_calls.Post([this, nId, text] {
    if (auto* p = Control<QComboBox>(nId)) {
      p->addItem(QString::fromStdString(text));
      // Adding keeps "nothing selected" as it is on the platform the templates come from.
      if (p->count() == 1) p->setCurrentIndex(-1);
    }
  });
}

int CQtDialogWindow::ListCount(int nId) {
  return m_calls.Call<int>(
      [this, nId] {
        auto* p = Control<QComboBox>(nId);
        return p != nullptr ? p->count() : -1;
      },
      -1);
}

void CQtDialogWindow::ListSelect(int nId, int nIndex) {
  m_calls.Post([this, nId, nIndex] {
    if (auto* p = Control<QComboBox>(nId)) p->setCurrentIndex(nIndex >= 0 && nIndex < p->count() ? nIndex : -1);
  });
}

int CQtDialogWindow::ListSelection(int nId) {
  return m_calls.Call<int>(
      [this, nId] {
        auto* p = Control<QComboBox>(nId);
        return p != nullptr ? p->currentIndex() : -1;
      },
      -1);
}

void CQtDialogWindow::SetTitle(const std::string& title) {
  m_calls.Post([this, title] { m_pDialog->setWindowTitle(QString::fromStdString(title)); });
}

void CQtDialogWindow::SetIcon(int nIconId) {
  m_calls.Post([this, nIconId] {
    if (nIconId == IDR_MAINFRAME) m_pDialog->setWindowIcon(MakeProgramIcon());
  });
}

bool CQtDialogWindow::AppendSystemMenu(std::uint32_t nCommand, const std::string& text) {
  return m_calls.Call<bool>(
      [this, nCommand, text] {
        m_systemMenuEntries.emplace_back(nCommand, QString::fromStdString(text));
        return true;
      },
      false);
}

// Linux window managers offer no application entries in the window menu: the host draws the
// window's own menu, opened by a right click, Shift+F10 or Alt+Space. It holds the window's own
// command (Close) and then, each after a separator, the entries appended to the "system menu".
void CQtDialogWindow::ShowSystemMenu(const QPoint& pos) {
  if (!IsState(State::Open)) return;
  QMenu menu(m_pDialog.get());
  menu.setObjectName(QStringLiteral("systemMenu"));
  menu.addAction(QString::fromUtf8(SYSTEM_MENU_CLOSE_TEXT))->setData(SC_CLOSE);
  for (const auto& [nCommand, text] : m_systemMenuEntries) {
    menu.addSeparator();
    menu.addAction(text)->setData(nCommand);
  }
  m_pSystemMenu = &menu;
  QAction* pChosen = menu.exec(m_pDialog->mapToGlobal(pos));
  m_pSystemMenu = nullptr;
  if (pChosen != nullptr) SysCommand(pChosen->data().toUInt(), 0);
}

// A box or nested dialog has closed: the keyboard comes back to this window, as a dialog's owner
// gets it back when the dialog ends (not every window manager, and no display-less platform,
// hands it back by itself).
void CQtDialogWindow::ReturnFocus() {
  if (m_modals.empty()) m_pDialog->activateWindow();
}

int CQtDialogWindow::MessageBox(const std::string& text, const std::string& caption, std::uint32_t nType) {
  return m_calls.Call<int>(
      [this, text, caption, nType] {
        if (!IsState(State::Open)) return IDCANCEL;
        QMessageBox box(BoxIcon(nType), ToQt(caption), ToQt(text), QMessageBox::Ok, m_pDialog.get());
        m_modals.emplace_back(&box);
        ExecBox(box);
        std::erase_if(m_modals, [&](const QPointer<QDialog>& p) { return p == &box; });
        if (!IsState(State::Open)) return IDCANCEL;
        ReturnFocus();
        return IDOK;
      },
      IDCANCEL);
}

int CQtDialogWindow::RunModal(int nTemplateId, DialogHandler& handler) {
  return m_calls.Call<int>(
      [this, nTemplateId, &handler] {
        if (!IsState(State::Open)) return IDCANCEL;
        const DialogTemplate* pTemplate = FindDialogTemplate(nTemplateId);
        if (pTemplate == nullptr) return -1;
        CQtDialogWindow& child = m_host.NewWindow(*pTemplate, m_pDialog.get());
        m_modals.emplace_back(child.Widget());
        const int nResult = child.Run(handler);
        std::erase_if(m_modals, [](const QPointer<QDialog>& p) { return p.isNull(); });
        if (!IsState(State::Open)) return IDCANCEL;
        ReturnFocus();
        return nResult;
      },
      IDCANCEL);
}
