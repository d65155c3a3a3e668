#include "platform/host-common/DialogUnits.h"

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t product = std::int64_t{a} * b;
  const bool bNegative = (product < 0) != (c < 0);
  const std::int64_t num = product < 0 ? -product : product;
  const std::int64_t den = c < 0 ? -std::int64_t{c} : c;
  const std::int64_t q = (num + den / 2) / den;
  return static_cast<int>(bNegative ? -q : q);
}

DialogBaseUnits BaseUnitsFromMetrics(int nLettersWidth, int nFontHeight) {
  // The average over 52 letters, rounded: (width / 26 + 1) / 2.
  return {(nLettersWidth / 26 + 1) / 2, nFontHeight};
}
