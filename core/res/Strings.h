// The string table (101..121) and the fixed texts of the program. Every host and every operation
// takes its texts from here.
#pragma once

#include <string>

// The text of string nId, or an empty text when the table has no such entry.
const char* LoadString(int nId);

// Number of entries and their numbers, for hosts that build a native string table.
constexpr int STRING_TABLE_FIRST = 101;
constexpr int STRING_TABLE_LAST = 122;

// Fixed texts that are not in the string table.
inline constexpr const char* INSTANCE_NAME_FIRST = "VEXO KTD-4 System v1.12 Updater";
inline constexpr const char* INSTANCE_NAME_FORMAT = "VEXO KTD-4 System v1.12 Updater (%d)";
inline constexpr const char* ABOUT_TITLE_TEXT = "VEXO KTD-4 System v1.12 Updater";
inline constexpr const char* REFUSAL_FORMAT = "It is forbidden to launch more than %d instance of this application.";
inline constexpr const char* REFUSAL_CAPTION = "Updater";  // the executable's name
inline constexpr const char* DEVICE_FOUND_TEXT = "Device found. \r\nReady for update.";
inline constexpr const char* DEVICE_MULTIPLE_TEXT = "Multiple devices found. \r\nConnect only one device.";
inline constexpr const char* DEVICE_NONE_TEXT = "No device found.";
inline constexpr const char* REGION_START_FORMAT = "0/%d";
inline constexpr const char* REGION_COUNTER_FORMAT = "%d/%d";
inline constexpr const char* VERSION_REPORT_FORMAT = "BOOT:\t\t%s %s %s \nUPDATER: \t%s %s %s \nMAIN:\t\t%s %s %s ";
inline constexpr const char* VERSION_REPORT_CAPTION = "Version Information";
inline constexpr const char* ABOUT_NOTICE_TEXT = "Firmware updater for the VEXO KTD-4 audio interface.";

// printf-style formatting into a std::string (the formats above take ints and texts only).
std::string FormatText(const char* format, ...);
