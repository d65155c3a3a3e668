// The system code page on Linux: no double-byte characters; bytes from the device as Latin-1.
#include "platform/CodePage.h"

bool IsSystemLeadByte(std::uint8_t /*b*/) { return false; }

std::string SystemCodePageToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

std::string PortNameToUtf8(std::string_view name) { return std::string(name); }
