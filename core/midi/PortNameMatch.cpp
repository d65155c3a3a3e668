#include "midi/PortNameMatch.h"

#include <vector>

bool NameContains(std::string_view name, std::string_view fragment, bool (*isLeadByte)(std::uint8_t)) {
  if (fragment.empty()) return true;
  // Character by character: a lead byte and its trail byte are stepped over together.
  for (std::size_t i = 0; i + fragment.size() <= name.size();) {
    if (name.compare(i, fragment.size(), fragment) == 0) return true;
    i += isLeadByte(static_cast<std::uint8_t>(name[i])) && i + 1 < name.size() ? 2 : 1;
  }
  return false;
}

bool PortNameListed(std::string_view name, std::uint32_t nCount, std::size_t nNameSize,
                    const std::function<void(std::uint32_t, char*)>& getName) {
  if (name.empty()) return true;
  std::vector<char> szName(nNameSize + 1, '\0');
  for (std::uint32_t n = 0; n < nCount; ++n) {
    getName(n, szName.data());
    if (name == std::string_view(szName.data())) return true;
  }
  return false;
}
