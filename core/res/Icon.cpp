// The program icon as geometry in unit coordinates (0..1 across the icon), sampled on a 4 x 4 grid
// per pixel so that every size comes out with smooth edges and no bitmap is stored anywhere.
#include "res/Icon.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t COLOR_PIN = 0xFF8F9BA6;    // silver legs
constexpr std::uint32_t COLOR_BODY = 0xFF253746;   // dark package
constexpr std::uint32_t COLOR_ARROW = 0xFF3FD07A;  // green arrow
constexpr std::uint32_t COLOR_MARK = 0xFF6E8496;   // pin-1 dot

constexpr double BODY_LO = 0.17, BODY_HI = 0.83, BODY_RADIUS = 0.08;
constexpr int PINS_PER_SIDE = 3;
constexpr double PIN_WIDTH = 0.09;  // along the side
constexpr double PIN_OUTER = 0.04;  // how far out the legs reach from the icon's edge

bool InRect(double x, double y, double x0, double y0, double x1, double y1) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}

bool InRoundedRect(double x, double y, double lo, double hi, double r) {
  if (!InRect(x, y, lo, lo, hi, hi)) return false;
  const double cx = std::clamp(x, lo + r, hi - r);
  const double cy = std::clamp(y, lo + r, hi - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Legs on all four sides, evenly spread over the middle of each side.
bool InPin(double x, double y) {
  for (int i = 0; i < PINS_PER_SIDE; ++i) {
    const double c = 0.5 + (i - (PINS_PER_SIDE - 1) / 2.0) * 0.2;
    const double a0 = c - PIN_WIDTH / 2, a1 = c + PIN_WIDTH / 2;
    if (InRect(x, y, PIN_OUTER, a0, BODY_LO, a1) || InRect(x, y, BODY_HI, a0, 1 - PIN_OUTER, a1) ||
        InRect(x, y, a0, PIN_OUTER, a1, BODY_LO) || InRect(x, y, a0, BODY_HI, a1, 1 - PIN_OUTER)) {
      return true;
    }
  }
  return false;
}

// An upward arrow: triangular head over a shaft, centred on the package.
bool InArrow(double x, double y) {
  constexpr double apexY = 0.25, headBaseY = 0.52, headHalf = 0.22, shaftHalf = 0.085, shaftEnd = 0.74;
  if (y >= apexY && y < headBaseY) {
    const double half = headHalf * (y - apexY) / (headBaseY - apexY);
    return std::abs(x - 0.5) <= half;
  }
  return y >= headBaseY - 0.01 && y < shaftEnd && std::abs(x - 0.5) <= shaftHalf;
}

bool InMark(double x, double y) {
  const double dx = x - 0.28, dy = y - 0.28;
  return dx * dx + dy * dy <= 0.035 * 0.035;
}

// The colour at one point: layers painted back to front; 0 = transparent.
std::uint32_t Sample(double x, double y) {
  if (InRoundedRect(x, y, BODY_LO, BODY_HI, BODY_RADIUS)) {
    if (InArrow(x, y)) return COLOR_ARROW;
    if (InMark(x, y)) return COLOR_MARK;
    return COLOR_BODY;
  }
  if (InPin(x, y)) return COLOR_PIN;
  return 0;
}

}  // namespace

std::vector<std::uint32_t> RenderIcon(int nSize) {
  if (nSize < 1 || nSize > 256) return {};
  constexpr int GRID = 4;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(nSize) * nSize);
  for (int py = 0; py < nSize; ++py) {
    for (int px = 0; px < nSize; ++px) {
      // Sum of alpha-weighted colour over the samples, then back to straight (unpremultiplied) ARGB.
      unsigned sumA = 0, sumR = 0, sumG = 0, sumB = 0;
      for (int sy = 0; sy < GRID; ++sy) {
        for (int sx = 0; sx < GRID; ++sx) {
          const double x = (px + (sx + 0.5) / GRID) / nSize;
          const double y = (py + (sy + 0.5) / GRID) / nSize;
          const std::uint32_t c = Sample(x, y);
          const unsigned a = c >> 24;
          sumA += a;
          sumR += a * ((c >> 16) & 0xFF);
          sumG += a * ((c >> 8) & 0xFF);
          sumB += a * (c & 0xFF);
        }
      }
      std::uint32_t out = 0;
      if (sumA != 0) {
        const unsigned a = (sumA + GRID * GRID / 2) / (GRID * GRID);
        const unsigned r = (sumR + sumA / 2) / sumA;
        const unsigned g = (sumG + sumA / 2) / sumA;
        const unsigned b = (sumB + sumA / 2) / sumA;
        out = (a << 24) | (r << 16) | (g << 8) | b;
      }
      pixels[static_cast<std::size_t>(py) * nSize + px] = out;
    }
  }
  return pixels;
}
