#include "platform/qt/TabbedText.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextOption>
#include <cmath>

namespace {

QTextOption TabbedTextOption(const QFont& font, Qt::Alignment alignment) {
  QTextOption option(alignment);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTabStopDistance(TabStopDistance(font));
  return option;
}

// Paints a box's text label with the tab stops, in place of the label's own painting.
class CTabbedLabelPainter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* pObject, QEvent* pEvent) override {
    if (pEvent->type() != QEvent::Paint) return false;
    auto* pLabel = static_cast<QLabel*>(pObject);
    QPainter painter(pLabel);
    painter.setFont(pLabel->font());
    painter.setPen(pLabel->palette().color(pLabel->foregroundRole()));
    const QRect rect = pLabel->contentsRect().adjusted(pLabel->margin(), pLabel->margin(), -pLabel->margin(),
                                                       -pLabel->margin());
    painter.drawText(QRectF(rect), pLabel->text(), TabbedTextOption(pLabel->font(), Qt::AlignLeft | Qt::AlignVCenter));
    return true;
  }
};

}  // namespace

qreal TabStopDistance(const QFont& font) { return TAB_STOP_CHARACTERS * QFontMetricsF(font).averageCharWidth(); }

QSize TabbedTextSize(const QFont& font, const QString& text) {
  // Measured by the same painter call that draws it.
  QImage scratch(1, 1, QImage::Format_ARGB32);
  QPainter painter(&scratch);
  painter.setFont(font);
  const QRectF bounds = painter.boundingRect(QRectF(0, 0, 100000, 100000), text,
                                             TabbedTextOption(font, Qt::AlignLeft | Qt::AlignTop));
  return {static_cast<int>(std::ceil(bounds.width())), static_cast<int>(std::ceil(bounds.height()))};
}

void UseTabStops(QMessageBox& box) {
  // The box's text label (named by Qt); without it the box keeps Qt's own stops.
  auto* pLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (pLabel == nullptr || !box.text().contains(QLatin1Char('\t'))) return;
  pLabel->installEventFilter(new CTabbedLabelPainter(pLabel));
  const QSize size = TabbedTextSize(pLabel->font(), box.text());
  const int nMargins = 2 * pLabel->margin() + pLabel->contentsMargins().left() + pLabel->contentsMargins().right();
  pLabel->setMinimumSize(size.width() + nMargins, size.height());
}
