/*
 * Holds the numbered texts in one array, indexed by the number less STRING_TABLE_FIRST, and
 * expands printf-style formats. LoadString hands out a text such as 115 with its conversions still
 * in it; FormatText then needs arguments that match them in type and order.
 */
#include "res/Strings.h"

#include <cstdarg>
#include <cstdio>

namespace {
// Numbers 101..122, in order.
constexpr const char* kStringTable[STRING_TABLE_LAST - STRING_TABLE_FIRST + 1] = {
    "About VEXO KTD-4 Firmware Updater(&A)...",                                // 101
    "Time out error(1)",                                                       // 102
    "Time out error(2)",                                                       // 103
    "Time out error(3)",                                                       // 104
    "Illegal device connected.",                                               // 105
    "Please set the Version update mode.",                                     // 106
    "Transfer error occurred.",                                                // 107
    "Version update completed.",                                               // 108
    "In Progress.",                                                            // 109
    "Can't open MIDI In device.",                                              // 110
    "Error",                                                                   // 111
    "VEXO KTD-4 Firmware Updater",                                             // 112
    "Can't open MIDI Out device.",                                             // 113
    "Erasing Flash memory.",                                                   // 114
    "Data transmit  %d / %d ",                                                 // 115
    "Erasing Flash memory 0x%X size %d",                                       // 116
    "Time out error(4)",                                                       // 117
    "Time out error(5)",                                                       // 118
    "Time out error(6)",                                                       // 119
    "Please close Lumadesk and all applications.",                             // 120
    "Update could not be confirmed. Please run the update again.",             // 121
    "The firmware in this program is damaged. Please get the updater again.",  // 122
};
}  // namespace

// The text has static storage, so the caller must not free it. Number 108 gives index 7; 100 and
// 123 fall outside and give an empty text, never null.
const char* LoadString(int nId) {
  if (nId < STRING_TABLE_FIRST || nId > STRING_TABLE_LAST) return "";
  return kStringTable[nId - STRING_TABLE_FIRST];
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up the list it is given, so it gets a copy and args stays unread for
  // the second pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A negative n is a formatting error and zero an empty result; both leave out empty.
  if (n > 0) {
    // vsnprintf also writes a terminating zero, which the second resize drops: "0/%d" with 64
    // gives n = 4, a buffer of 5 and a string of 4.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}
