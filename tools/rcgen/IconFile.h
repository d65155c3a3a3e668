// Writes the program icon as an icon file (.ico) for the resource compiler: one group holding
// every size of ICON_SIZES at 4, 8 and 24 bits per pixel, each with its transparency mask.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int ICON_BIT_DEPTHS[] = {4, 8, 24};

// The whole .ico file: ICONDIR, one ICONDIRENTRY per image, then the images (DIB + AND mask).
std::vector<std::uint8_t> MakeIconFile();
// One image in .ico form: BITMAPINFOHEADER, palette (4 and 8 bits), colour rows, mask rows.
std::vector<std::uint8_t> MakeIconImage(int nSize, int nBitCount);
