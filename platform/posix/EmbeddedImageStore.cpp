#include "platform/posix/EmbeddedImageStore.h"

#include <array>

// Bounds of each image, defined by EmbeddedImages.S.
extern "C" {
extern const std::uint8_t updater_image_142_begin[], updater_image_142_end[];
extern const std::uint8_t updater_image_143_begin[], updater_image_143_end[];
extern const std::uint8_t updater_image_144_begin[], updater_image_144_end[];
extern const std::uint8_t updater_image_145_begin[], updater_image_145_end[];
}

namespace {

struct EmbeddedImage {
  int nResourceId;
  const std::uint8_t* pBegin;
  const std::uint8_t* pEnd;
};

const std::array<EmbeddedImage, 4> g_EmbeddedImages = {{
    {142, updater_image_142_begin, updater_image_142_end},
    {143, updater_image_143_begin, updater_image_143_end},
    {144, updater_image_144_begin, updater_image_144_end},
    {145, updater_image_145_begin, updater_image_145_end},
}};

}  // namespace

std::optional<std::span<const std::uint8_t>> CEmbeddedImageStore::Find(int nResourceId) const {
  for (const EmbeddedImage& image : g_EmbeddedImages)
    if (image.nResourceId == nResourceId) return std::span<const std::uint8_t>(image.pBegin, image.pEnd);
  return std::nullopt;
}
