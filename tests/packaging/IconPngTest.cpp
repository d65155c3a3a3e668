// The icon files of the installed program: updater-icon-png writes, for every size asked, a PNG
// whose pixels are the program icon's own (straight alpha kept, channels in their places), in the
// icon theme's layout; a size it cannot draw is an error, not a missing file.
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "res/Icon.h"

namespace {

int RunTool(const QString& outDir, const QStringList& sizes) {
  QProcess tool;
  tool.start(QStringLiteral(ICON_PNG_TOOL), QStringList{outDir, QStringLiteral("test.icon")} + sizes);
  if (!tool.waitForFinished(30000)) return -1;
  return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

TEST(IconPng, EverySizeHoldsTheIconsPixels) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QList<int> sizes{16, 22, 24, 32, 48, 64, 128, 256};
  QStringList args;
  for (int nSize : sizes) args << QString::number(nSize);
  ASSERT_EQ(RunTool(dir.path(), args), 0);
  for (int nSize : sizes) {
    SCOPED_TRACE(nSize);
    const QImage png(dir.filePath(QStringLiteral("%1x%1/apps/test.icon.png").arg(nSize)));
    ASSERT_FALSE(png.isNull());
    ASSERT_EQ(png.size(), QSize(nSize, nSize));
    const QImage image = png.convertToFormat(QImage::Format_ARGB32);
    const auto pixels = RenderIcon(nSize);
    int nDifferent = 0;
    for (int y = 0; y < nSize; ++y)
      for (int x = 0; x < nSize; ++x)
        if (image.pixel(x, y) != pixels[static_cast<std::size_t>(y) * nSize + x]) ++nDifferent;
    EXPECT_EQ(nDifferent, 0);
  }
}

TEST(IconPng, RefusesASizeItCannotDraw) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* szSize : {"0", "257", "big", "16x"}) {
    SCOPED_TRACE(szSize);
    EXPECT_EQ(RunTool(dir.path(), {QString::fromLatin1(szSize)}), 1);
  }
}

}  // namespace
