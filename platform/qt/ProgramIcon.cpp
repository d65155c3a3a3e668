#include "platform/qt/ProgramIcon.h"

#include <QImage>

#include "res/Icon.h"

QPixmap MakeProgramPixmap(int nSize) {
  const auto pixels = RenderIcon(nSize);
  if (pixels.empty()) return {};
  QImage image(nSize, nSize, QImage::Format_ARGB32);
  for (int y = 0; y < nSize; ++y) {
    for (int x = 0; x < nSize; ++x) {
      image.setPixel(x, y, pixels[static_cast<std::size_t>(y) * nSize + x]);
    }
  }
  return QPixmap::fromImage(image);
}

QIcon MakeProgramIcon() {
  QIcon icon;
  for (int nSize : ICON_SIZES) icon.addPixmap(MakeProgramPixmap(nSize));
  return icon;
}
