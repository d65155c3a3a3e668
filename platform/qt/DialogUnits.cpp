#include "platform/qt/DialogUnits.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int nLetters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return BaseUnitsFromMetrics(nLetters, metrics.ascent() + metrics.descent());
}
