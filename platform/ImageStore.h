// The firmware images the program carries, by resource number (type "BIN"). The bytes are read in
// place where they lie in the loaded executable: never copied, valid for the life of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

class ImageStore {
 public:
  virtual ~ImageStore() = default;
  // The image's bytes, or nothing when the program carries no image of that number.
  virtual std::optional<std::span<const std::uint8_t>> Find(int nResourceId) const = 0;
};
