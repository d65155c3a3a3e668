// Text that reaches the program as bytes in the system's multi-byte code page: the device names
// the MIDI services give, and the version tags read from the device's flash. The window takes
// UTF-8 (see platform/DialogHost.h).
//
// Windows: the system code page is the ANSI code page, which may have double-byte characters
// (932, 936, 949, 950): a lead byte followed by a trail byte that can look like an ASCII letter.
// Linux has no such code page: device names come as UTF-8, in which an ASCII byte is always a
// character of its own, and bytes read from the device are taken as Latin-1 (each byte the
// character of the same number).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True when b is the first byte of a double-byte character of the system code page.
bool IsSystemLeadByte(std::uint8_t b);

// The bytes, read as text in the system code page, as UTF-8.
std::string SystemCodePageToUtf8(std::string_view bytes);

// A MIDI port's name as the MIDI services give it, as UTF-8: on Windows the ANSI code page's
// bytes converted, elsewhere the name as it is (the services give UTF-8 there).
std::string PortNameToUtf8(std::string_view name);
