// The firmware images of the web page. The page fetches each image as a file of its own and checks
// it against the site's manifest (length, version tag, SHA-256) before it hands the bytes over;
// the store takes an image only when its length and tag are those the program carries
// (device/FlashMap.h), and keeps it for the life of the process.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "platform/ImageStore.h"

class CWebImageStore final : public ImageStore {
 public:
  std::optional<std::span<const std::uint8_t>> Find(int nResourceId) const override;

  // Keeps a copy of image nResourceId; false (nothing kept) when the program carries no image of
  // that number or the bytes are not its length and tag. An image is given once.
  static bool Provide(int nResourceId, std::span<const std::uint8_t> bytes);

 private:
  static std::mutex s_mutex;
  static std::map<int, std::vector<std::uint8_t>> s_images;
};

// The page's call (exported to JavaScript): 1 when the image was taken.
extern "C" int WebImages_Provide(int nResourceId, const std::uint8_t* pData, int nLength);
