// An image store holding the placeholder images in memory, for tests that must not depend on a
// platform's way of embedding them. Optionally without some images, to test a missing image.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "platform/ImageStore.h"
#include "res/PlaceholderImages.h"

class CTestImageStore final : public ImageStore {
 public:
  explicit CTestImageStore(std::set<int> missing = {}) {
    for (int id : {142, 143, 144, 145})
      if (!missing.count(id)) m_images[id] = MakePlaceholderImage(id);
  }
  // One byte of an image changed after the build made it (a damaged download, a patched program).
  void Damage(int nResourceId, std::size_t nOffset) { m_images.at(nResourceId).at(nOffset) ^= 0x01; }
  std::optional<std::span<const std::uint8_t>> Find(int nResourceId) const override {
    auto it = m_images.find(nResourceId);
    if (it == m_images.end()) return std::nullopt;
    return std::span<const std::uint8_t>(it->second);
  }
  const std::vector<std::uint8_t>& Image(int nResourceId) const { return m_images.at(nResourceId); }

 private:
  std::map<int, std::vector<std::uint8_t>> m_images;
};
