/*
 * Builds the icon as bytes in memory, without touching the disk. MakeIconFile has MakeIconImage
 * encode each pairing of size and depth, then puts a directory in front whose entries give each
 * image's length and offset. For each image the rendered pixels are reduced to the nearest palette
 * colour where there is a palette, and their alpha becomes a one-bit mask. Multi-byte numbers go
 * through Put16 and Put32, which fix the byte order the format needs.
 */
#include "tools/rcgen/IconFile.h"

#include <array>
#include <cstddef>

#include "res/Icon.h"

namespace {

// Kept in red, green, blue order; the file wants blue first, so the order is turned round where
// colours are written.
struct Rgb {
  std::uint8_t r, g, b;
};

// The sixteen colours of the standard 4-bit palette.
constexpr std::array<Rgb, 16> kPalette16 = {{
    {0x00, 0x00, 0x00},
    {0x80, 0x00, 0x00},
    {0x00, 0x80, 0x00},
    {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80},
    {0x80, 0x00, 0x80},
    {0x00, 0x80, 0x80},
    {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80},
    {0xFF, 0x00, 0x00},
    {0x00, 0xFF, 0x00},
    {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF},
    {0xFF, 0x00, 0xFF},
    {0x00, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF},
}};

// 256 colours: a 6 x 6 x 6 cube and a ramp of 40 greys.
std::vector<Rgb> Palette256() {
  std::vector<Rgb> palette;
  // The steps of 51 run from 0 to 255, and a cube colour has index 36r + 6g + b. The 216 cube
  // colours and 40 greys make 256, just what an 8-bit index can reach.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        palette.push_back(
            {static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51), static_cast<std::uint8_t>(b * 51)});
  for (int i = 0; i < 40; ++i) {
    // Integer division gives 3, 9, 15 and so on up to 255 for i = 39.
    const auto v = static_cast<std::uint8_t>(3 + i * 252 / 39);
    palette.push_back({v, v, v});
  }
  return palette;
}

// Picks the colour with the smallest squared distance in red, green and blue. On a tie the lower
// index wins: white in the 256-colour palette gives 215, the end of the cube, not the equal grey
// at 255. An empty palette gives 0.
int Nearest(const std::vector<Rgb>& palette, Rgb c) {
  int nBest = 0;
  long nBestDistance = -1;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const long dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
    const long d = dr * dr + dg * dg + db * db;
    if (nBestDistance < 0 || d < nBestDistance) {
      nBestDistance = d;
      nBest = static_cast<int>(i);
    }
  }
  return nBest;
}

// Low byte first whatever the host's byte order: 0x0102 becomes 02 01. Bits above the lowest 16
// are dropped.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Bitmap rows are padded to a multiple of 4 bytes. For 16 pixels, 1 bit gives 47 / 32 * 4 = 4
// bytes, and 4 bits give 95 / 32 * 4 = 8.
std::size_t RowBytes(int nWidth, int nBitCount) { return static_cast<std::size_t>((nWidth * nBitCount + 31) / 32 * 4); }

}  // namespace

std::vector<std::uint8_t> MakeIconImage(int nSize, int nBitCount) {
  const std::vector<std::uint32_t> pixels = RenderIcon(nSize);
  // Stays empty at 24 bits, so the header then counts 0 colours and no palette entries follow.
  std::vector<Rgb> palette;
  if (nBitCount == 4) palette.assign(kPalette16.begin(), kPalette16.end());
  if (nBitCount == 8) palette = Palette256();

  const std::size_t nColorRow = RowBytes(nSize, nBitCount);
  const std::size_t nMaskRow = RowBytes(nSize, 1);
  std::vector<std::uint8_t> out;
  // BITMAPINFOHEADER; the height counts the colour rows and the mask rows.
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(nSize));
  Put32(out, static_cast<std::uint32_t>(2 * nSize));
  Put16(out, 1);
  Put16(out, static_cast<std::uint32_t>(nBitCount));
  Put32(out, 0);  // BI_RGB
  // Both bitmaps count: 16 pixels square at 4 bits is (8 + 4) * 16 = 192 bytes.
  Put32(out, static_cast<std::uint32_t>((nColorRow + nMaskRow) * static_cast<std::size_t>(nSize)));
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, static_cast<std::uint32_t>(palette.size()));
  Put32(out, 0);
  for (const Rgb& c : palette) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }

  // Rows bottom-up. A pixel is opaque when at least half covered; transparent pixels are black
  // in the colour bitmap and set in the mask.
  const auto opaque = [&](int x, int y) { return (pixels[static_cast<std::size_t>(y * nSize + x)] >> 24) >= 0x80; };
  for (int y = nSize - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(nColorRow, 0);
    for (int x = 0; x < nSize; ++x) {
      const std::uint32_t argb = pixels[static_cast<std::size_t>(y * nSize + x)];
      // Black matters under the mask: the mask keeps the background there and the colour is XORed
      // onto it, so any other colour would show.
      const Rgb c = opaque(x, y) ? Rgb{static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                                       static_cast<std::uint8_t>(argb)}
                                 : Rgb{0, 0, 0};
      if (nBitCount == 24) {
        row[static_cast<std::size_t>(x) * 3] = c.b;
        row[static_cast<std::size_t>(x) * 3 + 1] = c.g;
        row[static_cast<std::size_t>(x) * 3 + 2] = c.r;
      } else if (nBitCount == 8) {
        row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(Nearest(palette, c));
      } else {
        const auto index = static_cast<std::uint8_t>(Nearest(palette, c));
        // Two pixels share a byte, the left one in the high half: indexes 9 and 3 give 0x93. The
        // OR relies on the row starting as zeros.
        row[static_cast<std::size_t>(x) / 2] |= (x % 2 == 0) ? static_cast<std::uint8_t>(index << 4) : index;
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  for (int y = nSize - 1; y >= 0; --y) {
    // The leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1.
    std::vector<std::uint8_t> row(nMaskRow, 0);
    for (int x = 0; x < nSize; ++x)
      if (!opaque(x, y)) row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::vector<std::uint8_t> MakeIconFile() {
  std::vector<std::vector<std::uint8_t>> images;
  std::vector<std::pair<int, int>> formats;
  for (int nSize : ICON_SIZES)
    for (int nBitCount : ICON_BIT_DEPTHS) {
      // Both lists grow together, so formats[i] describes images[i].
      images.push_back(MakeIconImage(nSize, nBitCount));
      formats.emplace_back(nSize, nBitCount);
    }
  std::vector<std::uint8_t> out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // icon
  Put16(out, static_cast<std::uint32_t>(images.size()));
  // The first image follows the 6-byte header and the 16-byte entries; three images would start at
  // 54.
  std::uint32_t nOffset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto [nSize, nBitCount] = formats[i];
    // Width and height have one byte each; 256 would become 0, which the format reads as 256.
    out.push_back(static_cast<std::uint8_t>(nSize));
    out.push_back(static_cast<std::uint8_t>(nSize));
    out.push_back(nBitCount == 4 ? 16 : 0);  // colours in the palette; 0 for 256 and more
    out.push_back(0);
    Put16(out, 1);  // planes
    Put16(out, static_cast<std::uint32_t>(nBitCount));
    Put32(out, static_cast<std::uint32_t>(images[i].size()));
    Put32(out, nOffset);
    nOffset += static_cast<std::uint32_t>(images[i].size());
  }
  // Must keep the order of the entries, since their offsets were added up in that order.
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}
