// The program icon: sizes, transparency around the glyph, the glyph's colours where they must be,
// and a shape that is the same in every size.
#include "res/Icon.h"

#include <gtest/gtest.h>

namespace {

// Positions are fractions of the icon's side, truncated to a pixel, so one check fits different
// sizes. Both must stay below 1: at size 16, 0.75 gives row and column 12, index 12 * 16 + 12 =
// 204.
std::uint32_t At(const std::vector<std::uint32_t>& pixels, int nSize, double fx, double fy) {
  const int x = static_cast<int>(fx * nSize), y = static_cast<int>(fy * nSize);
  return pixels[static_cast<std::size_t>(y) * nSize + x];
}

// Pixels are read as 0xAARRGGBB, with alpha in the top byte.
unsigned Alpha(std::uint32_t c) { return c >> 24; }
unsigned Green(std::uint32_t c) { return (c >> 8) & 0xFF; }
unsigned Red(std::uint32_t c) { return (c >> 16) & 0xFF; }

class IconSizes : public ::testing::TestWithParam<int> {};

TEST_P(IconSizes, HasOnePixelPerPositionAndTransparentCorners) {
  const int n = GetParam();
  const auto pixels = RenderIcon(n);
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(n) * n);
  // The whole pixel must be zero, so a corner with alpha 0 but leftover colour fails too.
  EXPECT_EQ(pixels[0], 0u);
  EXPECT_EQ(pixels[n - 1], 0u);
  EXPECT_EQ(pixels[static_cast<std::size_t>(n) * (n - 1)], 0u);
  EXPECT_EQ(pixels.back(), 0u);
}

TEST_P(IconSizes, ArrowIsGreenAndOpaqueOnADarkBody) {
  const int n = GetParam();
  const auto pixels = RenderIcon(n);
  const std::uint32_t arrow = At(pixels, n, 0.5, 0.6);   // the shaft
  const std::uint32_t body = At(pixels, n, 0.75, 0.75);  // beside the shaft
  EXPECT_EQ(Alpha(arrow), 255u);
  EXPECT_EQ(Alpha(body), 255u);
  EXPECT_GT(Green(arrow), Red(arrow) + 80);
  EXPECT_LT(Green(body), 0x60u);
}

TEST_P(IconSizes, OutlineIsMirrorSymmetric) {
  const int n = GetParam();
  const auto pixels = RenderIcon(n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n / 2; ++x) {
      const auto left = Alpha(pixels[static_cast<std::size_t>(y) * n + x]);
      // Column x is paired with n - 1 - x. In an odd size the middle column is its own mirror, and
      // n / 2 leaves it out. Alpha may differ by 1 for rounding.
      const auto right = Alpha(pixels[static_cast<std::size_t>(y) * n + (n - 1 - x)]);
      EXPECT_NEAR(left, right, 1) << "x " << x << " y " << y;
    }
  }
}

TEST_P(IconSizes, LegsStandOutsideTheBody) {
  const int n = GetParam();
  const auto pixels = RenderIcon(n);
  // Between two legs on the left side there is nothing; on a leg there is.
  EXPECT_GT(Alpha(At(pixels, n, 0.08, 0.5)), 128u);
  // Only the height differs between the two probes: at size 16 both read column 1, in rows 8 and
  // 6.
  EXPECT_LT(Alpha(At(pixels, n, 0.08, 0.4)), 128u);
}

INSTANTIATE_TEST_SUITE_P(ResourceSizes, IconSizes, ::testing::ValuesIn(ICON_SIZES),
                         [](const auto& info) { return std::to_string(info.param) + "px"; });

// 257 is refused while 1 still yields a single pixel, which pins the lower bound exactly.
TEST(Icon, SizesOutsideTheRangeGiveNothing) {
  EXPECT_TRUE(RenderIcon(0).empty());
  EXPECT_TRUE(RenderIcon(-16).empty());
  EXPECT_TRUE(RenderIcon(257).empty());
  EXPECT_EQ(RenderIcon(1).size(), 1u);
}

TEST(Icon, SameSizeDrawsTheSamePixels) { EXPECT_EQ(RenderIcon(32), RenderIcon(32)); }

}  // namespace
