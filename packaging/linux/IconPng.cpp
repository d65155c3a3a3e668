// updater-icon-png OUT-DIR NAME SIZE...: writes the program icon (res/Icon) as PNG files in the
// layout of an icon theme, OUT-DIR/<SIZE>x<SIZE>/apps/NAME.png, for the desktop entry and the
// AppStream metainfo of the installed program.
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "res/Icon.h"

namespace {

// The icon as an image: RenderIcon's pixels are straight (not premultiplied) 0xAARRGGBB, which is
// QImage's Format_ARGB32.
QImage IconImage(int nSize) {
  const auto pixels = RenderIcon(nSize);
  if (pixels.empty()) return {};
  QImage image(nSize, nSize, QImage::Format_ARGB32);
  for (int y = 0; y < nSize; ++y) {
    auto* pLine = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = 0; x < nSize; ++x) pLine[x] = pixels[static_cast<std::size_t>(y) * nSize + x];
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: updater-icon-png OUT-DIR NAME SIZE...\n");
    return 2;
  }
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    char* pEnd = nullptr;
    const long nSize = std::strtol(argv[i], &pEnd, 10);
    const QImage image = (*pEnd == '\0') ? IconImage(static_cast<int>(nSize)) : QImage();
    if (image.isNull()) {
      std::fprintf(stderr, "updater-icon-png: no icon of size '%s' (1 to 256)\n", argv[i]);
      return 1;
    }
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(nSize);
    const QString path = QStringLiteral("%1/%2.png").arg(dir, name);
    if (!QDir().mkpath(dir) || !image.save(path, "PNG")) {
      std::fprintf(stderr, "updater-icon-png: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
