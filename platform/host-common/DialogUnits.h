// Dialog units to pixels, the way a dialog template is laid out: the horizontal base unit is the
// rounded average width of the 52 letters A-Z a-z in the dialog's font, the vertical base unit is
// the font's height; a horizontal value v becomes MulDiv(v, base, 4) pixels, a vertical one
// MulDiv(v, base, 8). Positions and sizes are converted each on its own. Every window host (Qt,
// the web page) measures its font its own way and lays out with these.
#pragma once

#include <cstdint>

// a * b / c rounded half away from zero, in 64 bits; -1 when c is 0.
int MulDiv(int a, int b, int c);

struct DialogBaseUnits {
  int cx = 0;  // horizontal
  int cy = 0;  // vertical

  int X(int v) const { return MulDiv(v, cx, 4); }
  int Y(int v) const { return MulDiv(v, cy, 8); }
};

// Base units from the extent of the 52 letters and the font height, both in pixels.
DialogBaseUnits BaseUnitsFromMetrics(int nLettersWidth, int nFontHeight);
