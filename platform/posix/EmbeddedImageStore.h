// The firmware images linked into the executable itself (EmbeddedImages.S): Find hands out the
// bytes where they lie in the program's read-only data, without copying them.
#pragma once

#include "platform/ImageStore.h"

class CEmbeddedImageStore final : public ImageStore {
 public:
  std::optional<std::span<const std::uint8_t>> Find(int nResourceId) const override;
};
