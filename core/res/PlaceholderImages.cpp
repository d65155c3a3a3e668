/*
 * Builds an image with the length and tag that g_CarriedImages gives for the number: the generator
 * fills the whole vector first, then the last IMAGE_TAIL_SIZE bytes are overwritten.
 */
#include "res/PlaceholderImages.h"

#include <cstring>

#include "device/FlashMap.h"

std::vector<std::uint8_t> MakePlaceholderImage(int nResourceId) {
  for (const ImageInfo& info : g_CarriedImages) {
    if (info.nResourceId != nResourceId) continue;
    std::vector<std::uint8_t> image(info.nLength);
    // xorshift32, seeded by the image number: every image differs, every build is the same.
    std::uint32_t state = 0x9E3779B9u ^ static_cast<std::uint32_t>(nResourceId) * 0x85EBCA6Bu;
    for (std::uint8_t& b : image) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    // Every nLength in the table must be at least IMAGE_TAIL_SIZE, or this unsigned subtraction
    // wraps round.
    std::uint8_t* pTail = image.data() + (image.size() - IMAGE_TAIL_SIZE);
    std::memcpy(pTail, info.szTag, VERSION_TAG_SIZE);
    std::memset(pTail + VERSION_TAG_SIZE, 0xFF, IMAGE_TAIL_SIZE - VERSION_TAG_SIZE - MAKER_TAG_SIZE);
    std::memcpy(pTail + IMAGE_TAIL_SIZE - MAKER_TAG_SIZE, PLACEHOLDER_MAKER_TAG, MAKER_TAG_SIZE);
    return image;
  }
  return {};
}
