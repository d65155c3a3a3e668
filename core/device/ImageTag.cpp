#include "device/ImageTag.h"

#include <cstring>

bool ReadImageTag(std::span<const std::uint8_t> image, char* szTag) {
  if (image.size() < IMAGE_TAIL_SIZE) return false;
  std::memcpy(szTag, image.data() + (image.size() - IMAGE_TAIL_SIZE), VERSION_TAG_SIZE);
  szTag[VERSION_TAG_SIZE] = '\0';
  return true;
}
