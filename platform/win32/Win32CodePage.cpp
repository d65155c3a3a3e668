// The system code page on Windows: the ANSI code page.
#include "platform/CodePage.h"

#include <windows.h>

bool IsSystemLeadByte(std::uint8_t b) { return ::IsDBCSLeadByte(b) != FALSE; }

std::string SystemCodePageToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int nBytes = static_cast<int>(bytes.size());
  const int nWide = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), nBytes, nullptr, 0);
  if (nWide <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(nWide), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), nBytes, wide.data(), nWide);
  const int nUtf8 = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, nullptr, 0, nullptr, nullptr);
  if (nUtf8 <= 0) return {};
  std::string text(static_cast<std::size_t>(nUtf8), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, text.data(), nUtf8, nullptr, nullptr);
  return text;
}

std::string PortNameToUtf8(std::string_view name) { return SystemCodePageToUtf8(name); }
