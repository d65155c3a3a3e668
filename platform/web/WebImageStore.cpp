#include "platform/web/WebImageStore.h"

#include <emscripten/emscripten.h>

#include <cstring>

#include "device/FlashMap.h"
#include "device/ImageTag.h"

std::mutex CWebImageStore::s_mutex;
std::map<int, std::vector<std::uint8_t>> CWebImageStore::s_images;

std::optional<std::span<const std::uint8_t>> CWebImageStore::Find(int nResourceId) const {
  std::lock_guard lock(s_mutex);
  auto it = s_images.find(nResourceId);
  if (it == s_images.end()) return std::nullopt;
  return std::span<const std::uint8_t>(it->second);
}

bool CWebImageStore::Provide(int nResourceId, std::span<const std::uint8_t> bytes) {
  for (const ImageInfo& info : g_CarriedImages) {
    if (info.nResourceId != nResourceId) continue;
    char szTag[VERSION_TAG_SIZE + 1] = {};
    if (bytes.size() != info.nLength || !ReadImageTag(bytes, szTag) || std::strcmp(szTag, info.szTag) != 0)
      return false;
    std::lock_guard lock(s_mutex);
    if (s_images.count(nResourceId) != 0) return false;  // images are read in place: never replaced
    s_images.emplace(nResourceId, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return true;
  }
  return false;
}

extern "C" EMSCRIPTEN_KEEPALIVE int WebImages_Provide(int nResourceId, const std::uint8_t* pData, int nLength) {
  if (pData == nullptr || nLength < 0) return 0;
  return CWebImageStore::Provide(nResourceId, {pData, static_cast<std::size_t>(nLength)}) ? 1 : 0;
}
