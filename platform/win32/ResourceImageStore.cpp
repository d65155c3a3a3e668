#include "platform/win32/ResourceImageStore.h"

#include <windows.h>

std::optional<std::span<const std::uint8_t>> CResourceImageStore::Find(int nResourceId) const {
  if (nResourceId <= 0 || nResourceId > 0xFFFF) return std::nullopt;  // not a resource number
  HMODULE hModule = static_cast<HMODULE>(m_hModule);
  // Only type and number are named: the first language found serves.
  HRSRC hInfo = ::FindResourceA(hModule, MAKEINTRESOURCEA(nResourceId), "BIN");
  if (hInfo == nullptr) return std::nullopt;
  HGLOBAL hData = ::LoadResource(hModule, hInfo);
  if (hData == nullptr) return std::nullopt;
  const void* pData = ::LockResource(hData);
  if (pData == nullptr) return std::nullopt;
  // Resource data lies in the mapped module and stays valid for as long as it is loaded.
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(pData), ::SizeofResource(hModule, hInfo));
}
