// How device discovery looks for a fragment in a port name: byte for byte, letter case counting,
// anywhere in the name, but a match begins only where a character of the system code page
// begins, never on the second byte of a double-byte character (see platform/CodePage.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/CodePage.h"

// isLeadByte tells the first bytes of double-byte characters (the system code page's by default).
bool NameContains(std::string_view name, std::string_view fragment,
                  bool (*isLeadByte)(std::uint8_t) = &IsSystemLeadByte);

// Whether a port of exactly this name is among nCount listed ports (getName fills a buffer of
// nNameSize bytes with port n's name, empty when it can't be read). An empty name is taken as
// listed: a port whose name was never read can't be looked for.
bool PortNameListed(std::string_view name, std::uint32_t nCount, std::size_t nNameSize,
                    const std::function<void(std::uint32_t, char*)>& getName);
