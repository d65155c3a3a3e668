// The firmware images as "BIN" resources of a loaded module (by default the program's own
// executable): found, loaded and locked in place, never copied or released.
#pragma once

#include "platform/ImageStore.h"

class CResourceImageStore final : public ImageStore {
 public:
  // hModule: an HMODULE, or nullptr for the executable that started the process.
  explicit CResourceImageStore(void* hModule = nullptr) : m_hModule(hModule) {}
  std::optional<std::span<const std::uint8_t>> Find(int nResourceId) const override;

 private:
  void* m_hModule;
};
