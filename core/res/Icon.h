// Icon 128, the program icon, drawn by the program itself as pixels: a microchip with an upward
// arrow on it (new firmware going into the device). Every host makes its icons from these pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The sizes the icon resource holds, largest first.
inline constexpr int ICON_SIZES[] = {48, 32, 16};

// The icon at nSize x nSize pixels, row by row from the top left, each pixel 32-bit ARGB
// (0xAARRGGBB, not premultiplied; alpha 0 outside the glyph, edges anti-aliased).
// Any size from 1 to 256 can be drawn; other sizes give an empty vector.
std::vector<std::uint32_t> RenderIcon(int nSize);
